/*
 * Turns the URL targets of port links into NetworkAddress values and back. ParseNetworkAddress
 * picks the scheme by its prefix, splits host from port (bracketed hosts for IPv6, otherwise at
 * the last colon), then checks each host character and the port's range. NetworkUrl writes the
 * canonical form back. LooksLikeUrl only asks whether a text starts with a scheme, so
 * UrlLinkTarget can report a URL link that ParseNetworkAddress later refuses.
 */
#include "network_address.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace kelvo::link {

namespace {

constexpr std::string_view kSchemeEnd = "://";

bool IsHostNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

bool IsIpv6Character(char c)
{
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.' ||
           c == '%' || IsHostNameCharacter(c); // a zone after % names an interface
}

// Accepts decimal 1..65535 only. More than five digits is refused before the loop, so the sum
// cannot overflow. Leading zeros pass, so "00502" gives 502.
std::optional<std::uint16_t> PortNumber(std::string_view digits)
{
    if (digits.empty() || digits.size() > 5) {
        return std::nullopt;
    }
    unsigned long number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    if (number == 0 || number > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(number);
}

} // namespace

std::string NetworkUrl(const NetworkAddress& address)
{
    std::string url;
    // There is no break, so the last entry with a matching scheme gives the prefix; with none, the
    // URL starts at the host.
    for (const NetworkSchemeName& name : kNetworkSchemes) {
        if (name.scheme == address.scheme) {
            url = name.prefix;
        }
    }
    // A colon in the host marks IPv6, which gets its brackets back: host ::1 with port 502 gives
    // [::1]:502 after the prefix.
    const bool ipv6 = address.host.find(':') != std::string::npos;
    url += ipv6 ? "[" + address.host + "]" : address.host;
    return url + ":" + std::to_string(address.port);
}

bool LooksLikeUrl(const std::string& target)
{
    const std::size_t end = target.find(kSchemeEnd);
    if (end == std::string::npos || end == 0) {
        return false;
    }
    // Only letters, digits, +, - and . may come before "://"; the scheme need not be one the link
    // knows.
    for (std::size_t i = 0; i < end; ++i) {
        const char c = target[i];
        const bool schemeCharacter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                     c == '+' || c == '-' || c == '.';
        if (!schemeCharacter) {
            return false;
        }
    }
    return true;
}

std::optional<NetworkAddress> ParseNetworkAddress(const std::string& url)
{
    NetworkAddress address;
    address.url = url;
    std::string_view rest;
    bool known = false;
    for (const NetworkSchemeName& name : kNetworkSchemes) {
        if (std::string_view(url).starts_with(name.prefix)) {
            address.scheme = name.scheme;
            rest = std::string_view(url).substr(name.prefix.size());
            known = true;
            break;
        }
    }
    if (!known) {
        return std::nullopt;
    }
    std::string_view host;
    std::string_view port;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        // The closing bracket must be followed at once by a colon. For "[::1]:502", close is 4 and
        // rest[5] is ':', giving host "::1" and port "502".
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
        if (host.find(':') == std::string_view::npos) {
            return std::nullopt; // brackets are for IPv6 addresses only
        }
        for (const char c : host) {
            if (!IsIpv6Character(c)) {
                return std::nullopt;
            }
        }
    } else {
        // The last colon splits, so "plc.local:502" gives host "plc.local"; any colon left in the
        // host then fails the character check.
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        for (const char c : host) {
            if (!IsHostNameCharacter(c)) {
                return std::nullopt; // also a bare IPv6 address: its colons need the brackets
            }
        }
    }
    const std::optional<std::uint16_t> number = PortNumber(port);
    if (host.empty() || !number) {
        return std::nullopt;
    }
    address.host = std::string(host);
    address.port = *number;
    return address;
}

std::optional<std::string> UrlLinkTarget(const std::string& path)
{
    struct stat status {};
    // lstat does not follow the link, so a path that is itself a device or a file gives nothing.
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
        return std::nullopt;
    }
    char target[PATH_MAX];
    // One byte of the buffer is held back, and the text is built from the returned length, since
    // readlink adds no terminator.
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    std::string text(target, static_cast<std::size_t>(length));
    if (!LooksLikeUrl(text)) {
        return std::nullopt;
    }
    return text;
}

} // namespace kelvo::link
