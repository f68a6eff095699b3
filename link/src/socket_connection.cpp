#include "socket_connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "posix_io.h"

namespace kelvo::link {

namespace {

using Clock = std::chrono::steady_clock;

// A dead peer that sent no FIN (power cut, cable) is found by keepalive after about
// 5 + 3 * 2 seconds of silence, well before a person would wonder.
constexpr int kKeepaliveIdleSeconds = 5;
constexpr int kKeepaliveIntervalSeconds = 2;
constexpr int kKeepaliveProbes = 3;
// Keepalive probes only a connection with nothing in flight, and a line that is polled always has
// a request in flight: without this bound the kernel would retransmit a request to a vanished
// host for a quarter of an hour, every read failing meanwhile and no new connection tried. Sent
// bytes left unacknowledged this long end the connection, as the keepalive's probes do.
constexpr int kUnacknowledgedMilliseconds =
    (kKeepaliveIdleSeconds + kKeepaliveIntervalSeconds * kKeepaliveProbes) * 1000;

NetworkFailure FailureOfError(int error)
{
    switch (error) {
    case ECONNREFUSED: return NetworkFailure::ConnectionRefused;
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN: return NetworkFailure::TimedOut;
    default: return NetworkFailure::System;
    }
}

void TuneConnection(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepaliveIdleSeconds, sizeof kKeepaliveIdleSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepaliveIntervalSeconds, sizeof kKeepaliveIntervalSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepaliveProbes, sizeof kKeepaliveProbes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnacknowledgedMilliseconds, sizeof kUnacknowledgedMilliseconds);
}

} // namespace

int ConnectTo(const NetworkAddress& address, Clock::time_point deadline, NetworkFailure& failure, int& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found);
    if (resolved != 0) {
        failure = resolved == EAI_SYSTEM ? NetworkFailure::System : NetworkFailure::NameNotResolved;
        error = resolved == EAI_SYSTEM ? errno : 0;
        return -1;
    }
    failure = NetworkFailure::TimedOut;
    error = ETIMEDOUT;
    int connected = -1;
    for (const addrinfo* entry = found; entry != nullptr && connected < 0; entry = entry->ai_next) {
        const int fd = socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry->ai_protocol);
        if (fd < 0) {
            error = errno;
            failure = NetworkFailure::System;
            continue;
        }
        int result = connect(fd, entry->ai_addr, entry->ai_addrlen) == 0 ? 0 : errno;
        if (result == EINPROGRESS) {
            socklen_t length = sizeof result;
            if (posix::WaitFor(fd, POLLOUT, deadline) <= 0) {
                result = ETIMEDOUT;
            } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0) {
                result = errno;
            }
        }
        if (result == 0) {
            TuneConnection(fd);
            connected = fd;
            failure = NetworkFailure::None;
            error = 0;
            break;
        }
        close(fd);
        error = result;
        failure = FailureOfError(result);
        if (Clock::now() >= deadline) {
            break;
        }
    }
    freeaddrinfo(found);
    return connected;
}

void AcknowledgeAtOnce(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

ssize_t SendOnSocket(int fd, const void* bytes, std::size_t count)
{
    return send(fd, bytes, count, MSG_NOSIGNAL);
}

} // namespace kelvo::link
