/*
 * Converts chrono spans to timespec and sleeps to an absolute monotonic deadline.
 */
#include "posix_clock.h"

#include <cerrno>

namespace kelvo::link::posix {

timespec ToTimespec(std::chrono::nanoseconds span)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    // The part below a whole second goes to tv_nsec: 2500000000 ns gives {2, 500000000}.
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
}

void SleepUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto sinceEpoch = deadline.time_since_epoch();
    if (sinceEpoch <= std::chrono::steady_clock::duration::zero() || deadline <= std::chrono::steady_clock::now()) {
        return;
    }
    const timespec when = ToTimespec(sinceEpoch);
    // The call returns its error number itself; an interrupted sleep restarts toward the same
    // absolute time, so signals never lengthen it.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

} // namespace kelvo::link::posix
