// The network lines the link opens, by the scheme their URL begins with: the one list, read by
// the library's address parser and by the tools that accept a URL for a line (kelvo-log's --port).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kelvo::link {

enum class NetworkScheme {
    RawTcp,    // socket://: the relay's RTU frames as they are
    Rfc2217,   // rfc2217://: Telnet with the COM Port Control option
    ModbusTcp, // modbus-tcp://: a gateway; MBAP header in place of address and CRC
};

struct NetworkSchemeName {
    std::string_view prefix; // the scheme with its "://"
    NetworkScheme scheme;
};

inline constexpr NetworkSchemeName kNetworkSchemes[] = {
    {"socket://", NetworkScheme::RawTcp},
    {"rfc2217://", NetworkScheme::Rfc2217},
    {"modbus-tcp://", NetworkScheme::ModbusTcp},
};

// How long a network line's connection may take before it is given up: the library's bound, which
// its message and a tool's line quote.
inline constexpr std::chrono::seconds kConnectLimit{3};

// "socket://HOST:PORT, rfc2217://HOST:PORT or modbus-tcp://HOST:PORT", with `host` and `port` in
// the reader's language, and `or` as the last joint.
inline std::string NetworkLineForms(const std::string& host, const std::string& port, const std::string& orWord)
{
    std::string forms;
    const std::size_t count = std::size(kNetworkSchemes);
    for (std::size_t i = 0; i < count; ++i) {
        forms += std::string(i == 0 ? "" : i + 1 == count ? " " + orWord + " " : ", ")
            + std::string(kNetworkSchemes[i].prefix) + host + ":" + port;
    }
    return forms;
}

} // namespace kelvo::link
