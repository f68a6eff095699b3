// The POSIX serial port (termios). Exposed beyond serial_port_posix.cpp only so that the
// termios decisions can be tested without a device.
#pragma once

#include <termios.h>

#include "line_settings.h"

namespace kelvo::link::posix {

// The termios speed constant of a line speed of the table; B0 for any other.
speed_t SpeedConstant(std::uint32_t baudRate);

// Raw mode, CLOCAL | CREAD, no flow control, 8 data bits, the speed, parity and stop bits of
// the line; everything else stays as read from the driver. False for a speed with no
// constant.
bool ApplyLineSettings(termios& settings, const LineSettings& line);

// Whether the settings read back after tcsetattr are the ones asked for (tcsetattr reports
// success when any part of a change took). A pseudo-terminal has no line and its driver
// clears PARENB whatever is asked (Linux pty_set_termios), so there the parity enable bit is
// not compared.
bool LineSettingsTookEffect(const termios& wanted, const termios& got, bool pseudoTerminal);

} // namespace kelvo::link::posix
