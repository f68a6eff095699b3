// A line that is a network address: the target of a COM<n> link in the port directory that is a
// URL instead of a device (socket://HOST:PORT, rfc2217://HOST:PORT, modbus-tcp://HOST:PORT; HOST a
// name, an IPv4 address or an IPv6 address in brackets).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "network_schemes.h"

namespace kelvo::link {

struct NetworkAddress {
    NetworkScheme scheme = NetworkScheme::RawTcp;
    std::string host; // without the brackets of an IPv6 address
    std::uint16_t port = 0;
    std::string url;  // as written in the link

    bool operator==(const NetworkAddress&) const = default;
};

// The address as a URL in its one written form: the scheme, the host (an IPv6 address in
// brackets) and the port in decimal without leading zeros. Parsed again, it names the same.
std::string NetworkUrl(const NetworkAddress& address);

// Whether `target` is meant as a network address at all: it has a scheme ("name://").
bool LooksLikeUrl(const std::string& target);

// The address `url` names; nothing when it is not in one of the three forms.
std::optional<NetworkAddress> ParseNetworkAddress(const std::string& url);

// The target of the link at `path` when that is a URL (whether understood or not); nothing for
// a path that is no link or a link to a file name.
std::optional<std::string> UrlLinkTarget(const std::string& path);

} // namespace kelvo::link
