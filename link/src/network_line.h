// A line that is a network address, opened as the transport its scheme names (socket://,
// rfc2217://, modbus-tcp://; see network_transports.h), behind the same port interface as a serial
// port and with the same guarantees.
#pragma once

#include <memory>
#include <string>

#include "serial_port.h"

namespace kelvo::link {

// The port for the line `url` names, not yet connected: its SetUp connects. Null when the URL is
// in none of the forms the link knows.
std::unique_ptr<SerialPort> MakeNetworkPort(const std::string& url);

} // namespace kelvo::link
