// A pseudo-terminal pair: the master the simulator drives, the slave a port user opens.
#pragma once

#include <string>

#include "unique_fd.h"

namespace kelvo::sim {

struct PseudoTerminal {
    UniqueFd master;    // non-blocking
    UniqueFd slave;     // held open in raw mode, never read
    std::string slavePath;
};

// False with `error` set when the system has no pseudo-terminal to give.
bool OpenPseudoTerminal(PseudoTerminal& pty, std::string& error);

// cfmakeraw on `fd`: no echo, no line editing, no translation of bytes.
bool MakeRaw(int fd);

} // namespace kelvo::sim
