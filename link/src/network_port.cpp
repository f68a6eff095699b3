#include "network_port.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "posix_clock.h"
#include "posix_io.h"
#include "socket_connection.h"

namespace kelvo::link {

namespace {

// How long a fresh connection is watched before its first request: for the server closing it
// again (a serial server that serves one client and has one accepts and closes at once; at the
// open that fails the open, at a reconnect the request's read), and for what the server kept from
// the connection before (dropped).
constexpr auto kClosedAtOnceWindow = std::chrono::milliseconds(100);

// A socket's send buffer empties as the peer acknowledges, not on the write's deadline: a full one
// is still given this long before the write gives up.
constexpr auto kLeastSendWait = std::chrono::milliseconds(1);

} // namespace

std::optional<SetupFailure> NetworkPort::SetUp(const PortSetup& setup)
{
    line_ = setup.line;
    timeouts_ = setup.timeouts;
    SetupFailure failure;
    failure.network = Connect(failure.error);
    if (failure.network == NetworkFailure::None && ClosesAtOnce()) {
        failure.network = NetworkFailure::ClosedAtOnce;
    }
    if (failure.network != NetworkFailure::None) {
        return failure;
    }
    return std::nullopt;
}

NetworkFailure NetworkPort::Connect(int& error)
{
    Disconnect();
    NetworkFailure failure = NetworkFailure::None;
    const Clock::time_point started = Clock::now();
    fd_ = ConnectTo(address_, started + kConnectBound, failure, error);
    if (fd_ < 0) {
        return failure;
    }
    roundTrip_ = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
    StartFraming();
    failure = Greet(Clock::now() + kConnectBound);
    if (failure != NetworkFailure::None) {
        Disconnect();
    }
    return failure;
}

bool NetworkPort::ClosesAtOnce()
{
    const Clock::time_point until = Clock::now() + kClosedAtOnceWindow;
    while (fd_ >= 0 && Clock::now() < until) {
        if (ReceiveUntil(until) == Received::Closed) {
            return true;
        }
    }
    return fd_ < 0;
}

std::optional<SetupFailure> NetworkPort::ChangeLine(const LineSettings& line)
{
    line_ = line;
    if (fd_ < 0) {
        return std::nullopt; // the next connection greets the server with the new line
    }
    DiscardReceived();
    SetupFailure failure;
    failure.network = SetServerLine(Clock::now() + kConnectBound);
    if (failure.network != NetworkFailure::None) {
        Disconnect();
        return failure;
    }
    return std::nullopt;
}

bool NetworkPort::DiscardReceived()
{
    if (fd_ >= 0) {
        while (ReceiveUntil(Clock::time_point{}) == Received::Some) {
        }
    }
    relayBytes_.clear();
    if (fd_ >= 0 && (framingLost_ || !InStep())) {
        Disconnect();
    }
    if (fd_ < 0) {
        int error = 0;
        // A serial server hands a new connection what its line brought since the last one
        // closed: the answer to a request that was on the line when the connection ended comes
        // right after the next request, and would be taken for that request's answer. The fresh
        // connection is watched as at the open, and whatever it brings meanwhile is dropped.
        if (Connect(error) == NetworkFailure::None) {
            ClosesAtOnce();
        }
    }
    relayBytes_.clear();
    return fd_ >= 0;
}

bool NetworkPort::Write(Bytes bytes)
{
    if (fd_ < 0) {
        return false;
    }
    const std::vector<std::uint8_t> wire = Wrap(bytes);
    const auto deadline =
        Clock::now() + timeouts_.writeConstant + timeouts_.writePerByte * static_cast<long>(wire.size());
    if (!Send(wire, deadline)) {
        Disconnect();
        return false;
    }
    return true;
}

std::optional<std::size_t> NetworkPort::ReadReceived(std::span<std::uint8_t> buffer)
{
    if (relayBytes_.empty()) {
        return fd_ < 0 ? std::nullopt : std::optional<std::size_t>(0);
    }
    const std::size_t count = std::min(buffer.size(), relayBytes_.size());
    std::copy_n(relayBytes_.begin(), count, buffer.begin());
    relayBytes_.erase(relayBytes_.begin(), relayBytes_.begin() + static_cast<long>(count));
    return count;
}

InputWait NetworkPort::WaitForInput(Clock::time_point deadline)
{
    for (;;) {
        if (!relayBytes_.empty()) {
            return InputWait::Arrived;
        }
        if (fd_ < 0) {
            posix::SleepUntil(deadline);
            return InputWait::Failed;
        }
        // Once its framing is lost the stream says nothing more this request: the port is
        // made anew before the next.
        if (framingLost_ || Clock::now() >= deadline) {
            posix::SleepUntil(deadline);
            return InputWait::TimedOut;
        }
        ReceiveUntil(deadline);
    }
}

void NetworkPort::SleepUntil(Clock::time_point deadline) { posix::SleepUntil(deadline); }

NetworkPort::Received NetworkPort::ReceiveUntil(Clock::time_point deadline)
{
    const int ready = Clock::now() >= deadline ? posix::PollNow(fd_, POLLIN) : posix::WaitFor(fd_, POLLIN, deadline);
    if (ready == 0) {
        return Received::Nothing;
    }
    std::array<std::uint8_t, 512> chunk{};
    const ssize_t got = ready < 0 ? -1 : recv(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return Received::Nothing;
    }
    if (got <= 0) {
        Disconnect(); // closed by the server, or reset
        return Received::Closed;
    }
    AcknowledgeAtOnce(fd_);
    if (!Unwrap(Bytes(chunk).first(static_cast<std::size_t>(got)))) {
        framingLost_ = true;
    }
    if (!replies_.empty()) {
        const std::vector<std::uint8_t> replies = std::move(replies_);
        replies_.clear();
        if (!Send(replies, Clock::now() + kConnectBound)) {
            Disconnect();
            return Received::Closed;
        }
    }
    return Received::Some;
}

bool NetworkPort::Send(Bytes bytes, Clock::time_point deadline)
{
    return posix::SendAll(fd_, bytes, deadline, &SendOnSocket, kLeastSendWait);
}

void NetworkPort::Disconnect()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    framingLost_ = false;
}

} // namespace kelvo::link
