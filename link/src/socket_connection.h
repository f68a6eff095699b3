// What every network transport does with its TCP socket, whatever it puts on the wire: the
// connect within a bound, the connection's tuning, and the acknowledgements a serial server waits
// for.
#pragma once

#include <sys/types.h>

#include <chrono>

#include "network_address.h"
#include "network_failure.h"
#include "network_schemes.h"

namespace kelvo::link {

inline constexpr auto kConnectBound = kConnectLimit;

// A connected, non-blocking socket with keepalive and TCP_NODELAY, or -1 with the cause. Every
// address of the name is tried in turn within the one deadline.
int ConnectTo(const NetworkAddress& address, std::chrono::steady_clock::time_point deadline,
              NetworkFailure& failure, int& error);

// A server whose socket keeps Nagle's algorithm on (ser2net's, many serial servers') holds the
// rest of an answer back until its first part is acknowledged, and a delayed acknowledgement
// comes 40 ms late. Linux turns quick acknowledgements off again by itself, so they are asked
// for after every receive.
void AcknowledgeAtOnce(int fd);

// send(2) without SIGPIPE: a server that has gone is a failed write, not the end of the process.
ssize_t SendOnSocket(int fd, const void* bytes, std::size_t count);

} // namespace kelvo::link
