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

} // namespace kelvo::sim
