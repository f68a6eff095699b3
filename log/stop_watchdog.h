// The watchdog: a thread of its own takes SIGTERM and SIGINT (blocked in every other thread),
// asks the poll loop to stop, and ends the process in time even when a call into the line does
// not return.
#pragma once

#include <chrono>

namespace kelvo::log {

// Before any other thread starts, so that all of them inherit the blocked stop signals. False
// when the signals cannot be set up.
bool InstallStopWatchdog();

// A stop signal has come.
bool StopRequested();

// Sleeps until `deadline` or a stop signal, whichever comes first.
void WaitUntil(std::chrono::steady_clock::time_point deadline);

} // namespace kelvo::log
