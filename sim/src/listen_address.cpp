/*
 * Parses a listen URL of the form prefix, host, colon, port, where the prefix picks the role the
 * simulator serves. Describe formats an address back by finding the prefix whose scheme maps to
 * the role. IPv6 hosts appear in brackets in both directions, so a described address parses again
 * to the same host, port and role.
 */
#include "kelvo/sim/listen_address.h"

#include <charconv>

#include "network_schemes.h"

namespace kelvo::sim {

namespace {

constexpr unsigned kHighestPort = 65535;

// The simulator serves each kind of line the link opens, under the link's scheme for it.
constexpr NetworkRole RoleOf(link::NetworkScheme scheme)
{
    switch (scheme) {
    case link::NetworkScheme::RawTcp: return NetworkRole::SerialServer;
    case link::NetworkScheme::Rfc2217: return NetworkRole::Rfc2217Server;
    case link::NetworkScheme::ModbusTcp: return NetworkRole::ModbusTcpGateway;
    }
    // Reached only for a scheme value outside the listed ones.
    return NetworkRole::SerialServer;
}

std::string_view PrefixOf(NetworkRole role)
{
    for (const link::NetworkSchemeName& scheme : link::kNetworkSchemes) {
        if (RoleOf(scheme.scheme) == role) return scheme.prefix;
    }
    // A role that no scheme maps to gets an empty prefix.
    return {};
}

} // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view url)
{
    ListenAddress address;
    std::string_view rest;
    for (const link::NetworkSchemeName& scheme : link::kNetworkSchemes) {
        if (url.starts_with(scheme.prefix)) {
            address.role = RoleOf(scheme.scheme);
            rest = url.substr(scheme.prefix.size());
            break;
        }
    }
    // An unknown prefix leaves rest empty, and so does a URL that is only a prefix.
    if (rest.empty()) return std::nullopt;

    std::string_view host;
    std::string_view port;
    if (rest.front() == '[') {
        const std::size_t close = rest.find(']');
        // For "[::1]:502", close is 4 and rest[5] is ':', so host is "::1" and port is "502".
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
        // Brackets are accepted only around a host that contains a colon.
        if (host.find(':') == std::string_view::npos) return std::nullopt;
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        // An IPv6 address must be bracketed, or its last group would be taken for the port.
        if (host.find(':') != std::string_view::npos) return std::nullopt;
    }
    if (host.empty() || port.empty() || host.find_first_of("/[] ") != std::string_view::npos) return std::nullopt;

    unsigned number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    // Any sign, space or trailing character in the port fails, as does a number above 65535; port
    // 0 passes.
    if (ec != std::errc() || end != port.data() + port.size() || number > kHighestPort) return std::nullopt;
    address.host = std::string(host);
    address.port = static_cast<std::uint16_t>(number);
    return address;
}

std::string Describe(const ListenAddress& address)
{
    // A host containing a colon is bracketed again, so the output parses back.
    const bool v6 = address.host.find(':') != std::string::npos;
    return std::string(PrefixOf(address.role)) + (v6 ? "[" + address.host + "]" : address.host) + ":" +
           std::to_string(address.port);
}

std::string_view Describe(NetworkRole role)
{
    switch (role) {
    case NetworkRole::SerialServer: return "serial server, raw TCP";
    case NetworkRole::Rfc2217Server: return "serial server, RFC 2217";
    case NetworkRole::ModbusTcpGateway: break;
    }
    return "Modbus TCP gateway";
}

} // namespace kelvo::sim
