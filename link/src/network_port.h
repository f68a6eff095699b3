// The TCP connection of a network line and what every transport shares; each transport (one file
// each, made through network_line.h) adds how the relay's bytes are put on the wire and taken off
// it.
//
// The connection's life: a connect is bounded by kConnectBound, with keepalive and TCP_NODELAY. A
// connection the server has closed (idle time-out, restart, another client) is found before the
// next request and made anew, once; when that fails the request's read fails as on an unplugged
// adapter (the port reports an error) and the next request tries again. Whatever arrived on an
// earlier connection, or before a request, is never handed on as an answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "network_address.h"
#include "network_failure.h"
#include "serial_port.h"

namespace kelvo::link {

class NetworkPort : public SerialPort {
public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::span<const std::uint8_t>;

    explicit NetworkPort(NetworkAddress address) : address_(std::move(address)) {}
    NetworkPort(const NetworkPort&) = delete;
    NetworkPort& operator=(const NetworkPort&) = delete;
    ~NetworkPort() override { Disconnect(); }

    PortNature Nature() const override { return {.characterTiming = false, .answersNamed = false}; }

    // The connection, made with the line settings for the transport's greeting; kept for every
    // reconnect.
    std::optional<SetupFailure> SetUp(const PortSetup& setup) override;
    // A write returns once the kernel has the bytes; TCP delivers them or the connection fails.
    bool WaitUntilSent() override { return true; }
    // Before every request: whatever waits is dropped; a connection the server has closed, or
    // whose framing is lost, is made anew, once.
    bool DiscardReceived() override;
    bool Write(Bytes bytes) override;
    std::optional<std::size_t> ReadReceived(std::span<std::uint8_t> buffer) override;
    InputWait WaitForInput(Clock::time_point deadline) override;
    // The new line is kept for every reconnect; a transport that carries line settings to its
    // server sets them there now (RFC 2217), the others have nothing to do.
    std::optional<SetupFailure> ChangeLine(const LineSettings& line) override;
    // The round trip of the last connection's handshake: one SYN and its SYN-ACK.
    std::optional<std::chrono::microseconds> Latency() const override { return roundTrip_; }
    Clock::time_point Now() const override { return Clock::now(); }
    void SleepUntil(Clock::time_point deadline) override;

protected:
    enum class Received { Some, Nothing, Closed };

    // One receive within the deadline (a deadline in the past: only what is there), unwrapped.
    Received ReceiveUntil(Clock::time_point deadline);
    bool Send(Bytes bytes, Clock::time_point deadline);
    bool Connected() const { return fd_ >= 0; }
    // The line as the open asked for it.
    const LineSettings& Line() const { return line_; }

    // Bytes for the relay, in the order they came; what the transaction reads.
    std::deque<std::uint8_t> relayBytes_;
    // What the transport must answer on the wire of its own (Telnet's option negotiation).
    std::vector<std::uint8_t> replies_;

private:
    // A fresh connection: the transport forgets the state of the last one.
    virtual void StartFraming() {}
    // The transport's own set-up on a fresh connection.
    virtual NetworkFailure Greet(Clock::time_point /*deadline*/) { return NetworkFailure::None; }
    // The relay's request as it goes on the wire.
    virtual std::vector<std::uint8_t> Wrap(Bytes request) { return {request.begin(), request.end()}; }
    // Received bytes: the relay's go to relayBytes_. False when the stream can no longer be framed;
    // what arrived is then handed on as it came, for the answer checks to refuse.
    virtual bool Unwrap(Bytes received)
    {
        relayBytes_.insert(relayBytes_.end(), received.begin(), received.end());
        return true;
    }
    // Whether the stream stands at a frame's boundary, as it must between requests.
    virtual bool InStep() const { return true; }
    // Sets the line settings (Line()) on the live connection's server; RFC 2217 only.
    virtual NetworkFailure SetServerLine(Clock::time_point /*deadline*/) { return NetworkFailure::None; }

    // Connects and makes the connection ready for requests; the cause when that fails.
    NetworkFailure Connect(int& error);
    // Watches a fresh connection briefly: whether the server closes it at once. What it brings
    // meanwhile is left in relayBytes_ for the caller to drop.
    bool ClosesAtOnce();
    void Disconnect();

    NetworkAddress address_;
    LineSettings line_{};
    int fd_ = -1;
    bool framingLost_ = false;
    PortTimeouts timeouts_{};
    std::optional<std::chrono::microseconds> roundTrip_;
};

} // namespace kelvo::link
