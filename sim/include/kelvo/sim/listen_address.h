// Where the simulator serves its relay over the network, written as a URL:
//   socket://HOST:PORT       as an Ethernet serial server in raw TCP mode: RTU frames as they
//                            cross the line
//   rfc2217://HOST:PORT      as a serial server speaking Telnet with the COM Port Control option:
//                            the same frames, and the client sets the line's settings
//   modbus-tcp://HOST:PORT   as a Modbus TCP gateway: MBAP header, the unit identifier being
//                            the relay's bus address
// HOST is an IPv4 address, a name, or an IPv6 address in brackets ([::1]); PORT 0 takes any
// free port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::sim {

enum class NetworkRole {
    SerialServer,     // socket://
    ModbusTcpGateway, // modbus-tcp://
    Rfc2217Server,    // rfc2217://
};

struct ListenAddress {
    NetworkRole role = NetworkRole::SerialServer;
    std::string host; // without brackets
    std::uint16_t port = 0;

    friend bool operator==(const ListenAddress&, const ListenAddress&) = default;
};

// nullopt for anything but one of the three schemes, a host, a colon and a port 0..65535.
std::optional<ListenAddress> ParseListenAddress(std::string_view url);

// The URL again: "socket://127.0.0.1:4001", "modbus-tcp://[::1]:502".
std::string Describe(const ListenAddress& address);

// "serial server, raw TCP", "serial server, RFC 2217" or "Modbus TCP gateway".
std::string_view Describe(NetworkRole role);

} // namespace kelvo::sim
