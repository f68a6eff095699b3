// The network transports behind the port interface: a line that is a URL (network_address.h) is
// opened as a TCP connection that the transaction uses as it uses a serial port.
//
// - socket://   the relay's RTU frames as they are (a serial server's raw mode).
// - rfc2217://  Telnet with the COM Port Control option: the line settings are set on the server's
//               port at every connect and each one must come back confirmed; data bytes 0xFF are
//               doubled on the wire.
// - modbus-tcp:// a gateway. The transport translates at its boundary: a request's RTU frame goes
//               out as MBAP header and PDU, and only the answer with the request's transaction
//               identifier and unit comes back, as the RTU frame the relay would have sent. So the
//               transaction's rules stay one for every kind of line.
//
// The connection's life: a connect is bounded by kConnectBound, with keepalive and TCP_NODELAY. A
// connection the server has closed (idle time-out, restart, another client) is found before the
// next request and made anew, once; when that fails the request's read fails as on an unplugged
// adapter (the port reports an error) and the next request tries again. Whatever arrived on an
// earlier connection, or before a request, is never handed on as an answer.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "line_settings.h"
#include "network_failure.h"
#include "serial_port.h"

namespace kelvo::link {

inline constexpr auto kConnectBound = std::chrono::seconds(3);

struct NetworkOpen {
    std::unique_ptr<SerialPort> port; // null when the line could not be reached
    NetworkFailure failure = NetworkFailure::None;
    int error = 0; // the errno, for NetworkFailure::System
};

// Connects to the line `url` names and, for RFC 2217, sets `line` on the server's port.
NetworkOpen OpenNetworkLine(const std::string& url, const LineSettings& line);

} // namespace kelvo::link
