/*
 * Checks the broker's URL, the credentials file and topic words before the bridge connects. Each
 * function takes text and either returns the parsed value or refuses it as a whole: nothing here
 * retries, and only ReadMqttCredentials touches the file system.
 */
#include "mqtt_settings.h"

#include "number_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelvo::log {

namespace {

constexpr int kLargestPort = 65535;
// A credentials file is a line; anything much larger is not one.
constexpr std::size_t kLargestCredentials = 4096;

// Keeps only the permission and set-id bits, so the text has at most four octal digits, e.g.
// "0644".
std::string Octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

} // namespace

std::optional<MqttBroker> ParseMqttUrl(std::string_view url)
{
    MqttBroker broker;
    if (url.starts_with("mqtts://")) {
        broker.tls = true;
        broker.port = kMqttTlsPort;
        url.remove_prefix(8);
    } else if (url.starts_with("mqtt://")) {
        url.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    if (url.ends_with('/'))
        url.remove_suffix(1);
    if (url.empty() || url.find_first_of("/@?# ") != std::string_view::npos)
        return std::nullopt;
    std::string_view host = url;
    std::string_view port;
    if (url.front() == '[') {
        const std::size_t close = url.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = url.substr(1, close - 1);
        const std::string_view rest = url.substr(close + 1);
        // After ']' only nothing or ':' with digits may follow: "[::1]:" is refused, like "host:"
        // below.
        if (!rest.empty() && (rest.front() != ':' || rest.size() == 1))
            return std::nullopt;
        port = rest.empty() ? rest : rest.substr(1);
    } else if (const std::size_t colon = url.find(':'); colon != std::string_view::npos) {
        if (url.find(':', colon + 1) != std::string_view::npos)
            return std::nullopt; // an IPv6 address goes in brackets
        host = url.substr(0, colon);
        port = url.substr(colon + 1);
        if (port.empty())
            return std::nullopt;
    }
    if (host.empty())
        return std::nullopt;
    // Port 0 or anything above 65535 refuses the whole URL rather than falling back to the
    // default.
    if (!port.empty()) {
        const std::optional<int> number = NumberOfText<int>(port);
        if (!number || *number < 1 || *number > kLargestPort)
            return std::nullopt;
        broker.port = *number;
    }
    broker.host = std::string(host);
    return broker;
}

std::optional<MqttCredentials> ReadMqttCredentials(const std::string& path, std::string& error)
{
    // O_NOFOLLOW makes a symlink fail the open itself; O_NONBLOCK keeps a FIFO from blocking here,
    // so the S_ISREG check can refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        error = "the MQTT credentials file " + path + " cannot be read: " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat status {};
    std::string text;
    // If fstat fails, status stays zeroed, so the checks below report it as not a regular file.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & (S_IRWXO | S_IWGRP)) == 0) {
        char buffer[kLargestCredentials + 1];
        // One read of up to 4097 bytes: a first line of 4097 bytes without a newline is refused
        // below as too long.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            text.assign(buffer, std::size_t(got));
    }
    ::close(fd);
    if (!S_ISREG(status.st_mode)) {
        error = "the MQTT credentials file " + path + " is not a regular file";
        return std::nullopt;
    }
    if ((status.st_mode & (S_IRWXO | S_IWGRP)) != 0) {
        error = "the MQTT credentials file " + path + " may be read or changed by other users (mode "
            + Octal(status.st_mode) + "); make it readable by its owner and group only: chmod 0640 " + path;
        return std::nullopt;
    }
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r'))
        text.pop_back();
    const std::size_t colon = text.find(':');
    // A colon first means an empty user and is refused; an empty password after the colon is
    // accepted.
    if (text.size() > kLargestCredentials || colon == std::string::npos || colon == 0) {
        error = "the MQTT credentials file " + path + " does not begin with a line USER:PASSWORD";
        return std::nullopt;
    }
    return MqttCredentials{text.substr(0, colon), text.substr(colon + 1)};
}

// Works byte by byte, so each byte of a non-ASCII character becomes its own '_'.
std::string TopicWord(std::string_view text)
{
    std::string word(text);
    for (char& c : word) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!kept)
            c = '_';
    }
    return word;
}

} // namespace kelvo::log
