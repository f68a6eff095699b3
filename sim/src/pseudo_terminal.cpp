/*
 * Opens a pseudo-terminal pair in the POSIX order: posix_openpt, grantpt, unlockpt and ptsname_r.
 * It then opens the slave by its path and makes it raw. A failing step ends the call, with the
 * step's errno text in `error`.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

namespace kelvo::sim {

namespace {
constexpr std::size_t kPathCapacity = 128;

// Must run straight after the failing call, before anything else can change errno.
std::string Failure(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}
} // namespace

bool MakeRaw(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool OpenPseudoTerminal(PseudoTerminal& pty, std::string& error)
{
    pty.master = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!pty.master) return error = Failure("posix_openpt"), false;
    if (grantpt(pty.master.Get()) != 0) return error = Failure("grantpt"), false;
    if (unlockpt(pty.master.Get()) != 0) return error = Failure("unlockpt"), false;
    char path[kPathCapacity];
    // ptsname_r fails rather than truncating when the path does not fit the buffer.
    if (ptsname_r(pty.master.Get(), path, sizeof path) != 0) return error = Failure("ptsname_r"), false;
    pty.slavePath = path;
    pty.slave = UniqueFd(open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.slave) return error = Failure(path), false;
    if (!MakeRaw(pty.slave.Get())) return error = Failure("tcsetattr"), false;
    return true;
}

} // namespace kelvo::sim
