// A failed open of kelvo-log's line in its own words (English, as its --help): the link library's
// cause, the device or URL it tried and the facts behind it, never the text of the library's box.
#pragma once

#include "line_port.h"

#include <string>

namespace kelvo::log {

// Why the line could not be opened, as one clause: "connection refused: nothing listens at
// socket://... (check the server's port and its mode)".
std::string OpenFailureReason(const PortOpening& opening);

} // namespace kelvo::log
