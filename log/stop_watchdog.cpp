#include "stop_watchdog.h"

#include "exit_codes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace kelvo::log {

namespace {

// From a stop request to the end of the process at the latest, a little under the second that
// --help promises: the poll loop stops before the next read, and the watchdog ends the process
// when the read under way (up to the read delay and the library's read window) or the closing
// of the port (a send queue that never drains) takes longer.
constexpr std::chrono::milliseconds kStopGrace{900};

std::atomic<int> stopRequested{0};
int wakePipe[2] = {-1, -1};

sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

// The watchdog: takes SIGTERM and SIGINT (blocked in every other thread), asks the poll loop to
// stop, gives it kStopGrace to end on its own, then ends the process. Every row written is whole,
// being one write(), and stays in the file: the end of a process loses nothing the kernel has
// (what a power cut may lose is bounded by the history's own syncs; waiting for the disk here
// would put no bound on the stop). A thread of its own sees the signal at once, whatever call
// the poll loop is in.
void WatchForStop()
{
    const sigset_t signals = StopSignals();
    int signal = 0;
    while (::sigwait(&signals, &signal) != 0) {
    }
    stopRequested.store(1);
    const char byte = 0;
    [[maybe_unused]] const ssize_t woken = ::write(wakePipe[1], &byte, 1);
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(deadline - now);
    static const char kLine[] = "kelvo-log: the serial line did not let go in time; ended without closing it\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    ::_exit(kExitOk);
}

} // namespace

bool InstallStopWatchdog()
{
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    ::signal(SIGPIPE, SIG_IGN);
    const sigset_t signals = StopSignals();
    if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0)
        return false;
    std::thread(&WatchForStop).detach();
    return true;
}

void WaitUntil(std::chrono::steady_clock::time_point deadline)
{
    while (stopRequested.load() == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd wake{wakePipe[0], POLLIN, 0};
        ::poll(&wake, 1, int(left.count()));
    }
}

bool StopRequested() { return stopRequested.load() != 0; }

} // namespace kelvo::log
