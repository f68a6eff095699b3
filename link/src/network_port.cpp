#include "network_port.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <deque>
#include <optional>
#include <vector>

#include "modbus_crc.h"
#include "modbus_frame.h"
#include "network_address.h"
#include "posix_clock.h"

namespace kelvo::link {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::span<const std::uint8_t>;

// How long the open watches a fresh connection for the server closing it again: a serial server
// that serves one client and has one accepts and closes at once. Only the open pays it; a
// reconnect that meets such a server fails its read instead.
constexpr auto kClosedAtOnceWindow = std::chrono::milliseconds(100);

// A dead peer that sent no FIN (power cut, cable) is found by keepalive after about
// 5 + 3 * 2 seconds of silence, well before a person would wonder.
constexpr int kKeepaliveIdleSeconds = 5;
constexpr int kKeepaliveIntervalSeconds = 2;
constexpr int kKeepaliveProbes = 3;

// Waits for the events until the deadline: > 0 ready (revents set), 0 deadline passed, < 0 error.
int WaitFor(int fd, short events, Clock::time_point deadline, short& revents)
{
    for (;;) {
        const auto remaining = std::max(deadline - Clock::now(), Clock::duration::zero());
        pollfd entry{fd, events, 0};
        const timespec timeout = posix::ToTimespec(remaining);
        const int ready = ppoll(&entry, 1, &timeout, nullptr);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        revents = entry.revents;
        return ready;
    }
}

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
}

// A connected, non-blocking socket, or -1 with the cause. Every address of the name is tried in
// turn within the one deadline.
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
            short revents = 0;
            const int ready = WaitFor(fd, POLLOUT, deadline, revents);
            socklen_t length = sizeof result;
            if (ready <= 0) {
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

// The TCP connection and what every scheme shares; a scheme adds how the relay's bytes are put on
// the wire and taken off it.
class NetworkPort : public SerialPort {
public:
    explicit NetworkPort(NetworkAddress address) : address_(std::move(address)) {}
    NetworkPort(const NetworkPort&) = delete;
    NetworkPort& operator=(const NetworkPort&) = delete;
    ~NetworkPort() override { Disconnect(); }

    // Connects and makes the connection ready for requests; the cause when that fails.
    NetworkFailure Connect(int& error)
    {
        Disconnect();
        NetworkFailure failure = NetworkFailure::None;
        fd_ = ConnectTo(address_, Clock::now() + kConnectBound, failure, error);
        if (fd_ < 0) {
            return failure;
        }
        StartFraming();
        failure = Greet(Clock::now() + kConnectBound);
        if (failure != NetworkFailure::None) {
            Disconnect();
        }
        return failure;
    }

    // Whether the server closes a fresh connection at once.
    bool ClosesAtOnce()
    {
        const Clock::time_point until = Clock::now() + kClosedAtOnceWindow;
        while (fd_ >= 0 && Clock::now() < until) {
            if (ReceiveUntil(until) == Received::Closed) {
                return true;
            }
        }
        return fd_ < 0;
    }

    // Why the last reconnect failed (None after one that succeeded).
    NetworkFailure LastReconnectFailure() const { return lastFailure_; }

    PortNature Nature() const override { return {.characterTiming = false, .answersNamed = false}; }

    // The connection has been made with the line set up, by the scheme's greeting.
    bool ReadLineSettings() override { return fd_ >= 0; }
    bool WriteLineSettings(const LineSettings& /*line*/) override { return fd_ >= 0; }
    bool ReadTimeouts() override { return fd_ >= 0; }
    bool WriteTimeouts(const PortTimeouts& timeouts) override
    {
        timeouts_ = timeouts;
        return fd_ >= 0;
    }
    // The kernel's socket buffers are far larger than a Modbus frame.
    bool SetQueueSizes(std::size_t /*receiveBytes*/, std::size_t /*sendBytes*/) override { return fd_ >= 0; }
    // A write returns once the kernel has the bytes; TCP delivers them or the connection fails.
    bool WaitUntilSent() override { return true; }

    // Before every request: whatever waits is dropped; a connection the server has closed, or
    // whose framing is lost, is made anew, once.
    bool DiscardReceived() override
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
            lastFailure_ = Connect(error);
        }
        relayBytes_.clear();
        return fd_ >= 0;
    }

    bool Write(std::span<const std::uint8_t> bytes) override
    {
        if (fd_ < 0) {
            return false;
        }
        const std::vector<std::uint8_t> wire = Wrap(bytes);
        const auto deadline = Clock::now() + timeouts_.writeConstant +
                              timeouts_.writePerByte * static_cast<long>(wire.size());
        if (!Send(wire, deadline)) {
            Disconnect();
            return false;
        }
        return true;
    }

    std::optional<std::size_t> ReadReceived(std::span<std::uint8_t> buffer) override
    {
        if (relayBytes_.empty()) {
            return fd_ < 0 ? std::nullopt : std::optional<std::size_t>(0);
        }
        const std::size_t count = std::min(buffer.size(), relayBytes_.size());
        std::copy_n(relayBytes_.begin(), count, buffer.begin());
        relayBytes_.erase(relayBytes_.begin(), relayBytes_.begin() + static_cast<long>(count));
        return count;
    }

    InputWait WaitForInput(Clock::time_point deadline) override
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

    Clock::time_point Now() const override { return Clock::now(); }
    void SleepUntil(Clock::time_point deadline) override { posix::SleepUntil(deadline); }

protected:
    enum class Received { Some, Nothing, Closed };

    // Bytes for the relay, in the order they came; what the transaction reads.
    std::deque<std::uint8_t> relayBytes_;
    // What the scheme must answer on the wire of its own (Telnet's option negotiation).
    std::vector<std::uint8_t> replies_;

    // One receive within the deadline (a deadline in the past: only what is there), unwrapped.
    Received ReceiveUntil(Clock::time_point deadline)
    {
        short revents = 0;
        const int ready = WaitFor(fd_, POLLIN, deadline, revents);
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
        AcknowledgeAtOnce();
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

    bool Send(Bytes bytes, Clock::time_point deadline)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t written = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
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
            short revents = 0;
            if (WaitFor(fd_, POLLOUT, std::max(deadline, Clock::now() + std::chrono::milliseconds(1)), revents) <= 0) {
                return false;
            }
        }
        return true;
    }

    bool Connected() const { return fd_ >= 0; }

private:
    // A server whose socket keeps Nagle's algorithm on (ser2net's, many serial servers') holds the
    // rest of an answer back until its first part is acknowledged, and a delayed acknowledgement
    // comes 40 ms late. Linux turns quick acknowledgements off again by itself, so they are asked
    // for after every receive.
    void AcknowledgeAtOnce()
    {
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }

    // A fresh connection: the scheme forgets the state of the last one.
    virtual void StartFraming() {}
    // The scheme's own set-up on a fresh connection.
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

    void Disconnect()
    {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
        framingLost_ = false;
    }

    NetworkAddress address_;
    int fd_ = -1;
    bool framingLost_ = false;
    PortTimeouts timeouts_{};
    NetworkFailure lastFailure_ = NetworkFailure::None; // of the last reconnect
};

// socket://: the RTU frames as they are.
class RawTcpPort final : public NetworkPort {
public:
    using NetworkPort::NetworkPort;
};

// rfc2217://: Telnet (RFC 854) with BINARY and SUPPRESS-GO-AHEAD both ways, and COM-PORT-OPTION
// (RFC 2217) from this side: speed, data size, parity and stop size set at every connect, each
// confirmed by the server's reply with the value it set.
class Rfc2217Port final : public NetworkPort {
public:
    Rfc2217Port(NetworkAddress address, const LineSettings& line) : NetworkPort(std::move(address)), line_(line) {}

private:
    static constexpr std::uint8_t kIac = 255;
    static constexpr std::uint8_t kDont = 254;
    static constexpr std::uint8_t kDo = 253;
    static constexpr std::uint8_t kWont = 252;
    static constexpr std::uint8_t kWill = 251;
    static constexpr std::uint8_t kSb = 250;
    static constexpr std::uint8_t kSe = 240;
    static constexpr std::uint8_t kBinary = 0;
    static constexpr std::uint8_t kSuppressGoAhead = 3;
    static constexpr std::uint8_t kComPortOption = 44;
    // Client-to-server commands of COM-PORT-OPTION; the server's replies add 100.
    static constexpr std::uint8_t kSetBaudRate = 1;
    static constexpr std::uint8_t kSetDataSize = 2;
    static constexpr std::uint8_t kSetParity = 3;
    static constexpr std::uint8_t kSetStopSize = 4;
    static constexpr std::uint8_t kSetControl = 5;
    static constexpr std::uint8_t kServerReplyOffset = 100;
    static constexpr std::uint8_t kControlNoFlowControl = 1;
    static constexpr std::size_t kLongestSubnegotiation = 64;

    enum class Telnet { Data, Iac, Option, Sub, SubIac };

    void StartFraming() override
    {
        state_ = Telnet::Data;
        sub_.clear();
        weWill_.fill(false);
        weDo_.fill(false);
        comPortAgreed_.reset();
        confirmed_ = {};
    }

    // The value of each setting as the server's reply must carry it.
    std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> Settings() const
    {
        const std::uint32_t speed = line_.baudRate;
        const std::uint8_t parity = line_.parity == Parity::None ? 1 : line_.parity == Parity::Odd ? 2 : 3;
        return {
            {kSetBaudRate,
             {static_cast<std::uint8_t>(speed >> 24), static_cast<std::uint8_t>(speed >> 16),
              static_cast<std::uint8_t>(speed >> 8), static_cast<std::uint8_t>(speed)}},
            {kSetDataSize, {line_.dataBits}},
            {kSetParity, {parity}},
            {kSetStopSize, {line_.stopBits}},
        };
    }

    void Command(std::uint8_t verb, std::uint8_t option)
    {
        replies_.insert(replies_.end(), {kIac, verb, option});
    }

    void ComPortCommand(std::uint8_t command, Bytes value)
    {
        replies_.insert(replies_.end(), {kIac, kSb, kComPortOption, command});
        for (const std::uint8_t byte : value) {
            replies_.push_back(byte);
            if (byte == kIac) {
                replies_.push_back(kIac);
            }
        }
        replies_.insert(replies_.end(), {kIac, kSe});
    }

    bool Flush(Clock::time_point deadline)
    {
        const std::vector<std::uint8_t> bytes = std::move(replies_);
        replies_.clear();
        return Send(bytes, deadline);
    }

    // Receives until `done` holds; false when the deadline passes first or the server closes.
    template <class Done>
    NetworkFailure AwaitServer(Clock::time_point deadline, Done done)
    {
        while (!done()) {
            if (!Connected()) {
                return NetworkFailure::ClosedAtOnce;
            }
            if (Clock::now() >= deadline) {
                return NetworkFailure::SettingsRefused; // no RFC 2217 server answers so
            }
            if (ReceiveUntil(deadline) == Received::Closed) {
                return NetworkFailure::ClosedAtOnce;
            }
        }
        return NetworkFailure::None;
    }

    NetworkFailure Greet(Clock::time_point deadline) override
    {
        for (const std::uint8_t option : {kBinary, kSuppressGoAhead}) {
            Command(kWill, option);
            Command(kDo, option);
            weWill_[option] = weDo_[option] = true;
        }
        Command(kWill, kComPortOption);
        weWill_[kComPortOption] = true;
        if (!Flush(deadline)) {
            return NetworkFailure::ClosedAtOnce;
        }
        NetworkFailure failure = AwaitServer(deadline, [this] { return comPortAgreed_.has_value(); });
        if (failure != NetworkFailure::None) {
            return failure;
        }
        if (!*comPortAgreed_) {
            return NetworkFailure::SettingsRefused;
        }
        const auto settings = Settings();
        for (const auto& [command, value] : settings) {
            ComPortCommand(command, value);
        }
        ComPortCommand(kSetControl, std::array<std::uint8_t, 1>{kControlNoFlowControl});
        if (!Flush(deadline)) {
            return NetworkFailure::ClosedAtOnce;
        }
        failure = AwaitServer(deadline, [this, &settings] {
            return std::all_of(settings.begin(), settings.end(),
                               [this](const auto& setting) { return confirmed_[setting.first].has_value(); });
        });
        if (failure != NetworkFailure::None) {
            return failure;
        }
        for (const auto& [command, value] : settings) {
            if (*confirmed_[command] != value) {
                return NetworkFailure::SettingsRefused;
            }
        }
        return NetworkFailure::None;
    }

    std::vector<std::uint8_t> Wrap(Bytes request) override
    {
        std::vector<std::uint8_t> wire;
        for (const std::uint8_t byte : request) {
            wire.push_back(byte);
            if (byte == kIac) {
                wire.push_back(kIac);
            }
        }
        return wire;
    }

    // RFC 1143's rule in short: answer a request only when it changes the option's state, so
    // that two ends never loop.
    void Negotiate(std::uint8_t verb, std::uint8_t option)
    {
        const bool wanted = option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
        switch (verb) {
        case kDo:
            if (option == kComPortOption) {
                comPortAgreed_ = true;
            }
            if (!wanted) {
                Command(kWont, option);
            } else if (!weWill_[option]) {
                weWill_[option] = true;
                Command(kWill, option);
            }
            break;
        case kDont:
            if (option == kComPortOption) {
                comPortAgreed_ = false;
            }
            if (weWill_[option]) {
                weWill_[option] = false;
                Command(kWont, option);
            }
            break;
        case kWill:
            if (!wanted || option == kComPortOption) {
                Command(kDont, option); // the server has no options this side uses
            } else if (!weDo_[option]) {
                weDo_[option] = true;
                Command(kDo, option);
            }
            break;
        case kWont:
            if (weDo_[option]) {
                weDo_[option] = false;
                Command(kDont, option);
            }
            break;
        default: break;
        }
    }

    void Subnegotiation()
    {
        if (sub_.size() < 2 || sub_[0] != kComPortOption || sub_[1] <= kServerReplyOffset) {
            return; // line and modem state notices and the like: nothing the link uses
        }
        const std::uint8_t command = static_cast<std::uint8_t>(sub_[1] - kServerReplyOffset);
        if (command < confirmed_.size()) {
            confirmed_[command] = std::vector<std::uint8_t>(sub_.begin() + 2, sub_.end());
        }
    }

    bool Unwrap(Bytes received) override
    {
        for (const std::uint8_t byte : received) {
            switch (state_) {
            case Telnet::Data:
                if (byte == kIac) {
                    state_ = Telnet::Iac;
                } else {
                    relayBytes_.push_back(byte);
                }
                break;
            case Telnet::Iac:
                if (byte == kIac) {
                    relayBytes_.push_back(kIac);
                    state_ = Telnet::Data;
                } else if (byte >= kWill && byte <= kDont) {
                    verb_ = byte;
                    state_ = Telnet::Option;
                } else if (byte == kSb) {
                    sub_.clear();
                    state_ = Telnet::Sub;
                } else {
                    state_ = Telnet::Data; // NOP, GA and the like
                }
                break;
            case Telnet::Option:
                Negotiate(verb_, byte);
                state_ = Telnet::Data;
                break;
            case Telnet::Sub:
                if (byte == kIac) {
                    state_ = Telnet::SubIac;
                } else if (sub_.size() < kLongestSubnegotiation) {
                    sub_.push_back(byte);
                }
                break;
            case Telnet::SubIac:
                if (byte == kIac) {
                    if (sub_.size() < kLongestSubnegotiation) {
                        sub_.push_back(kIac);
                    }
                    state_ = Telnet::Sub;
                } else {
                    if (byte == kSe) {
                        Subnegotiation();
                    }
                    state_ = Telnet::Data;
                }
                break;
            }
        }
        return true;
    }

    LineSettings line_;
    Telnet state_ = Telnet::Data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;
    std::array<bool, 256> weWill_{};
    std::array<bool, 256> weDo_{};
    std::optional<bool> comPortAgreed_;
    std::array<std::optional<std::vector<std::uint8_t>>, kSetControl + 1> confirmed_{};
};

// modbus-tcp://: each request goes out with a transaction identifier of its own and the relay's
// bus address as the unit; only the one answer with both comes back, as an RTU frame.
class ModbusTcpPort final : public NetworkPort {
public:
    using NetworkPort::NetworkPort;

    PortNature Nature() const override { return {.characterTiming = false, .answersNamed = true}; }

private:
    static constexpr std::size_t kHeaderSize = 7; // transaction, protocol, length, unit
    static constexpr std::size_t kLongestLength = 254; // unit and the longest PDU
    static constexpr std::uint8_t kGatewayPathUnavailable = 0x0A;
    static constexpr std::uint8_t kGatewayTargetFailedToRespond = 0x0B;

    void StartFraming() override
    {
        received_.clear();
        answered_ = true; // nothing asked on this connection yet
    }

    std::vector<std::uint8_t> Wrap(Bytes request) override
    {
        ++transaction_;
        unit_ = request[kOffsetSlave];
        answered_ = false;
        const Bytes pdu = request.subspan(kOffsetFunction, request.size() - kOffsetFunction - kCrcSize);
        const std::size_t length = pdu.size() + 1;
        std::vector<std::uint8_t> wire{static_cast<std::uint8_t>(transaction_ >> 8),
                                       static_cast<std::uint8_t>(transaction_),
                                       0,
                                       0,
                                       static_cast<std::uint8_t>(length >> 8),
                                       static_cast<std::uint8_t>(length),
                                       unit_};
        wire.insert(wire.end(), pdu.begin(), pdu.end());
        return wire;
    }

    // A gateway's own word that the relay did not answer: no answer, as on a serial line.
    static bool GatewayFoundNoRelay(Bytes pdu)
    {
        return pdu.size() == 2 && (pdu[0] & kExceptionFlag) != 0 &&
               (pdu[1] == kGatewayPathUnavailable || pdu[1] == kGatewayTargetFailedToRespond);
    }

    bool Unwrap(Bytes bytes) override
    {
        received_.insert(received_.end(), bytes.begin(), bytes.end());
        while (received_.size() >= kHeaderSize) {
            const unsigned int transaction = received_[0] * 256u + received_[1];
            const unsigned int protocol = received_[2] * 256u + received_[3];
            const std::size_t length = received_[4] * 256u + received_[5];
            if (protocol != 0 || length < 2 || length > kLongestLength) {
                relayBytes_.insert(relayBytes_.end(), received_.begin(), received_.end());
                received_.clear();
                return false;
            }
            if (received_.size() < kHeaderSize - 1 + length) {
                break;
            }
            const std::uint8_t unit = received_[6];
            const std::vector<std::uint8_t> pdu(received_.begin() + kHeaderSize, received_.begin() + 6 + static_cast<long>(length));
            received_.erase(received_.begin(), received_.begin() + 6 + static_cast<long>(length));
            if (transaction != transaction_ || unit != unit_ || answered_) {
                continue; // a late answer to an earlier request, or not this relay's
            }
            answered_ = true;
            if (GatewayFoundNoRelay(pdu)) {
                continue;
            }
            std::vector<std::uint8_t> frame{unit};
            frame.insert(frame.end(), pdu.begin(), pdu.end());
            const std::uint16_t crc = ModbusCrc(frame);
            frame.push_back(static_cast<std::uint8_t>(crc & 0xFFu));
            frame.push_back(static_cast<std::uint8_t>(crc >> 8));
            relayBytes_.insert(relayBytes_.end(), frame.begin(), frame.end());
        }
        return true;
    }

    bool InStep() const override { return received_.empty(); }

    std::vector<std::uint8_t> received_; // not yet a whole MBAP frame
    std::uint16_t transaction_ = 0;
    std::uint8_t unit_ = 0;
    bool answered_ = true;
};

std::unique_ptr<NetworkPort> MakePort(const NetworkAddress& address, const LineSettings& line)
{
    switch (address.scheme) {
    case NetworkScheme::Rfc2217: return std::make_unique<Rfc2217Port>(address, line);
    case NetworkScheme::ModbusTcp: return std::make_unique<ModbusTcpPort>(address);
    case NetworkScheme::RawTcp: break;
    }
    return std::make_unique<RawTcpPort>(address);
}

} // namespace

NetworkOpen OpenNetworkLine(const std::string& url, const LineSettings& line)
{
    NetworkOpen open;
    const std::optional<NetworkAddress> address = ParseNetworkAddress(url);
    if (!address) {
        open.failure = NetworkFailure::AddressNotUnderstood;
        return open;
    }
    std::unique_ptr<NetworkPort> port = MakePort(*address, line);
    open.failure = port->Connect(open.error);
    if (open.failure == NetworkFailure::None && port->ClosesAtOnce()) {
        open.failure = NetworkFailure::ClosedAtOnce;
    }
    if (open.failure == NetworkFailure::None) {
        open.port = std::move(port);
    }
    return open;
}

} // namespace kelvo::link
