// The line settings a program has given a serial port, read back from the port's termios.
#pragma once

#include <optional>

#include "kelvo/sim/line_settings.h"

namespace kelvo::sim {

struct PortLine {
    LineSettings line; // baud 0 when the port runs at a speed the table does not know
    int dataBits = kRelayDataBits;

    // Whether a relay set to `relay` can understand what goes over this line.
    bool Matches(const LineSettings& relay) const;
};

// nullopt when `fd` is not a terminal.
std::optional<PortLine> ReadPortLine(int fd);

// Sets the terminal `fd` raw, 8 data bits, to `line`: a serial server's port configured for
// the relay. False when `fd` is no terminal or the speed is not one the table knows.
bool SetPortLine(int fd, const LineSettings& line);

} // namespace kelvo::sim
