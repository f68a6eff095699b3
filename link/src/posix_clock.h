// Waiting on CLOCK_MONOTONIC (steady_clock's clock on Linux), shared by the serial and the network
// port.
#pragma once

#include <chrono>
#include <ctime>

namespace kelvo::link::posix {

// A span as ppoll and clock_nanosleep take it.
timespec ToTimespec(std::chrono::nanoseconds span);

// Sleeps until the absolute deadline; a moment already past asks for no system call.
void SleepUntil(std::chrono::steady_clock::time_point deadline);

} // namespace kelvo::link::posix
