// The line settings a program has given a serial port, read back from the port's termios.
#pragma once

#include <optional>

#include "kelvo/sim/line_settings.h"
#include "uart_model.h"

namespace kelvo::sim {

struct PortLine {
    LineSettings line; // baud 0 when the port runs at a speed the table does not know
    int dataBits = kRelayDataBits;

    // The UART settings a master on this port sends and receives at, next to a relay at `relay`.
    // A pseudo-terminal clears PARENB (and forces CS8) on every tcsetattr but keeps PARODD, so on
    // our port even parity reads back as none: a port that reads none is taken to be at even
    // parity when the relay is, as the two cannot be told apart there. Parity none against a
    // relay at even parity is only seen where the settings come from the client itself (RFC 2217).
    UartSettings Uart(const LineSettings& relay) const;
};

// nullopt when `fd` is not a terminal.
std::optional<PortLine> ReadPortLine(int fd);

// Sets the terminal `fd` raw, 8 data bits, to `line`: a serial server's port configured for
// the relay. False when `fd` is no terminal or the speed is not one the table knows.
bool SetPortLine(int fd, const LineSettings& line);

} // namespace kelvo::sim
