// The network lines the link opens, by the scheme their URL begins with: the one list, read by
// the library's address parser and by the tools that accept a URL for a line (kelvo-log's --port).
#pragma once

#include "word_list.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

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
    std::vector<std::string> forms;
    for (const NetworkSchemeName& scheme : kNetworkSchemes)
        forms.push_back(std::string(scheme.prefix) + host + ":" + port);
    return WordList(forms, orWord);
}

} // namespace kelvo::link
