// A failed open of kelvo-log's line in its own words (English, as its --help): the link library's
// cause, the device or URL it tried and the facts behind it, never the text of the library's box.
#pragma once

#include "line_port.h"

#include <string>

namespace kelvo::log {

// Why the line could not be opened, as one clause: "connection refused: nothing listens at
// socket://... (check the server's port and its mode)".
std::string OpenFailureReason(const PortOpening& opening);

// Why an open failed, as a label value: "connection_refused", "no_device", ...; every cause the
// link library reports (KELVO_OPEN_*) has its own, and kOpenCauses lists them, OK and NONE aside.
const char* OpenCauseName(int cause);
inline constexpr int kOpenCauses[] = {
    KELVO_OPEN_NO_DEVICE,         KELVO_OPEN_DANGLING_LINK,     KELVO_OPEN_PERMISSION,
    KELVO_OPEN_IN_USE,            KELVO_OPEN_NOT_SERIAL,        KELVO_OPEN_SETTINGS,
    KELVO_OPEN_CONNECTION_REFUSED, KELVO_OPEN_TIMED_OUT,        KELVO_OPEN_NAME_NOT_RESOLVED,
    KELVO_OPEN_SETTINGS_REFUSED,  KELVO_OPEN_CLOSED_AT_ONCE,    KELVO_OPEN_NOT_UNDERSTOOD,
    KELVO_OPEN_OTHER,
};

} // namespace kelvo::log
