/*
 * Waits and complete writes on steady_clock deadlines. WaitFor polls until a deadline and restarts
 * after signals, PollNow checks once, and SendAll writes repeatedly, waiting through WaitFor for
 * room whenever the descriptor is full.
 */
#include "posix_io.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "posix_clock.h"

namespace kelvo::link::posix {

using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC on Linux

int WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        // Recomputed on each pass, so a poll interrupted by a signal resumes with only the time
        // left.
        const auto remaining = deadline - Clock::now();
        if (remaining <= Clock::duration::zero()) {
            return 0;
        }
        pollfd entry{fd, events, 0};
        const timespec timeout = ToTimespec(remaining);
        const int ready = ppoll(&entry, 1, &timeout, nullptr);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // POLLNVAL (descriptor not open) counts as a ready entry, so it is turned into an error
        // here.
        if (ready > 0 && (entry.revents & POLLNVAL) != 0) {
            return -1;
        }
        if (ready != 0) {
            return ready;
        }
    }
}

int PollNow(int fd, short events)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, 0);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready > 0 && (entry.revents & POLLNVAL) != 0) {
            return -1;
        }
        return ready;
    }
}

bool SendAll(int fd, std::span<const std::uint8_t> bytes, Clock::time_point deadline, PutBytes put,
             std::chrono::nanoseconds leastWait)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written = put(fd, bytes.data() + sent, bytes.size() - sent);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
        // EAGAIN or a zero-byte write waits for room; with leastWait 5 ms and the deadline already
        // past, the wait still gets 5 ms.
        if (WaitFor(fd, POLLOUT, std::max(deadline, Clock::now() + leastWait)) <= 0) {
            return false;
        }
    }
    return true;
}

} // namespace kelvo::link::posix
