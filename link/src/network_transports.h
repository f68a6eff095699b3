// The network transports, one file each, as the line's scheme chooses them (network_line.cpp).
#pragma once

#include <memory>

#include "network_port.h"

namespace kelvo::link {

// socket://: the relay's RTU frames as they are (a serial server's raw mode).
std::unique_ptr<NetworkPort> MakeRawTcpPort(NetworkAddress address);
// rfc2217://: Telnet with the COM Port Control option: the line settings are set on the server's
// port at every connect and each one must come back confirmed; data bytes 0xFF are doubled on
// the wire.
std::unique_ptr<NetworkPort> MakeRfc2217Port(NetworkAddress address);
// modbus-tcp://: a gateway. The transport translates at its boundary: a request's RTU frame goes
// out as MBAP header and PDU, and only the answer with the request's transaction identifier and
// unit comes back, as the RTU frame the relay would have sent. So the transaction's rules stay one
// for every kind of line.
std::unique_ptr<NetworkPort> MakeModbusTcpPort(NetworkAddress address);

} // namespace kelvo::link
