// Waiting on a descriptor and writing all of a request to it, shared by the serial and the
// network port: one timeout model on CLOCK_MONOTONIC for both.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <span>

namespace kelvo::link::posix {

// Waits for the events until the deadline: > 0 ready, 0 deadline passed (a deadline already
// passed asks nothing), < 0 error.
int WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline);

// Whether the events are there now, without waiting: > 0 ready, 0 not, < 0 error.
int PollNow(int fd, short events);

// How bytes are handed to the kernel: write for a tty, send without SIGPIPE for a socket.
using PutBytes = ssize_t (*)(int fd, const void* bytes, std::size_t count);

// Hands all of `bytes` over through `put`, waiting for room until the deadline; false when the
// device refuses them or the deadline passes first. `leastWait` is what a wait for room is
// given even once the deadline has passed.
bool SendAll(int fd, std::span<const std::uint8_t> bytes, std::chrono::steady_clock::time_point deadline,
             PutBytes put, std::chrono::nanoseconds leastWait = {});

} // namespace kelvo::link::posix
