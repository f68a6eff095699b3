// The network lines the link opens, by the scheme their URL begins with: the one list, read by
// the library's address parser and by the tools that accept a URL for a line (kelvo-log's --port).
#pragma once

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

} // namespace kelvo::link
