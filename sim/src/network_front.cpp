#include "network_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "master_line.h"
#include "port_line.h"
#include "rtu_frame.h"

namespace kelvo::sim {

namespace {

// MBAP header: transaction identifier, protocol identifier (0 for Modbus), length of what
// follows (unit identifier and PDU), unit identifier.
constexpr std::size_t kMbapLength = 7;
constexpr std::size_t kMbapTransactionOffset = 0;
constexpr std::size_t kMbapProtocolOffset = 2;
constexpr std::size_t kMbapLengthOffset = 4;
constexpr std::size_t kMbapUnitOffset = 6;
// The unit identifier and at least a function code; at most what fits an RTU frame.
constexpr std::size_t kShortestMbapLength = 2;
constexpr std::size_t kLongestMbapLength = kMaxFrameLength - kCrcLength;

// Requests a gateway holds while one is on the line; a client that sends more without waiting
// for answers gets exception 0x0A for the excess, as from a real gateway's full queue.
constexpr std::size_t kGatewayQueue = 32;

// The gateway's own exceptions: no path to the line for the request (its queue is full), and
// no answer from the unit within the gateway's time-out.
constexpr std::uint8_t kGatewayPathUnavailable = 0x0A;
constexpr std::uint8_t kGatewayTargetFailedToRespond = 0x0B;

// A client that stops reading is dropped rather than buffered without end; one that sends
// faster than the line carries waits.
constexpr std::size_t kBufferLimit = 64 * 1024;

constexpr std::uint8_t kExceptionFlag = 0x80;

constexpr std::size_t kReadBuffer = 4096;

std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

std::uint16_t Get16(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

void Put16(std::vector<std::uint8_t>& bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
}

// The length of the RTU answer whose first bytes are `frame`, once they tell; nullopt while
// they do not yet, or for a function the gateway does not know (it then waits out its time).
std::optional<std::size_t> AnswerLength(const std::vector<std::uint8_t>& frame)
{
    if (frame.size() < 2) return std::nullopt;
    const std::uint8_t function = frame[kFunctionOffset];
    if (function & kExceptionFlag) return 1 + 1 + 1 + kCrcLength;
    switch (function) {
    case 0x01: case 0x02: case 0x03: case 0x04:
        if (frame.size() < 3) return std::nullopt;
        return 1 + 1 + 1 + std::size_t(frame[2]) + kCrcLength;
    case 0x05: case 0x06: case 0x0F: case 0x10:
        return 1 + 1 + 4 + kCrcLength;
    default:
        return std::nullopt;
    }
}

std::string PeerName(const sockaddr_storage& peer)
{
    char host[NI_MAXHOST] = "?";
    char service[NI_MAXSERV] = "?";
    getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, host, sizeof host, service, sizeof service,
                NI_NUMERICHOST | NI_NUMERICSERV);
    const std::string name = host;
    return (name.find(':') != std::string::npos ? "[" + name + "]" : name) + ":" + service;
}

std::string ListenFailure(const ListenAddress& address, int error)
{
    std::string why;
    switch (error) {
    case EADDRINUSE: why = "the port is in use (another program listens there)"; break;
    case EADDRNOTAVAIL: why = address.host + " is not an address of this machine"; break;
    case EACCES: why = "ports below 1024 need the privilege to bind them"; break;
    default: why = std::strerror(error); break;
    }
    return "cannot listen on " + Describe(address) + ": " + why;
}

int MillisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long>(0, left.count()));
}

} // namespace

NetworkFront::NetworkFront(NetworkFrontConfig config)
    : config_(std::move(config)), telnet_(UartOf(config_.line)), toldLine_(UartOf(config_.line))
{
}

bool NetworkFront::Open(std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(config_.address.port);
    if (const int failed = getaddrinfo(config_.address.host.c_str(), service.c_str(), &hints, &found); failed != 0) {
        error = "cannot listen on " + Describe(config_.address) + ": the name " + config_.address.host +
                " is not known (" + gai_strerror(failed) + ")";
        return false;
    }
    int lastError = EADDRNOTAVAIL;
    for (const addrinfo* candidate = found; candidate && !listener_; candidate = candidate->ai_next) {
        UniqueFd socket(::socket(candidate->ai_family, candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!socket) {
            lastError = errno;
            continue;
        }
        // A simulator restarted at once finds its port held by the connections the one before
        // it closed (TIME_WAIT); it may take it again. A port someone listens on stays refused.
        const int on = 1;
        setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(socket.Get(), candidate->ai_addr, candidate->ai_addrlen) != 0 || listen(socket.Get(), SOMAXCONN) != 0) {
            lastError = errno;
            continue;
        }
        listener_ = std::move(socket);
    }
    freeaddrinfo(found);
    if (!listener_) return error = ListenFailure(config_.address, lastError), false;

    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&bound), &length);
    listenPort_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                                    : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);

    line_ = UniqueFd(open(config_.portPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!line_) return error = Failure(config_.portPath), false;
    if (!SetPortLine(line_.Get(), config_.line)) return error = Failure("line settings of " + config_.portPath), false;
    return true;
}

void NetworkFront::Run()
{
    for (;;) {
        const bool client = static_cast<bool>(client_);
        pollfd fds[] = {
            {config_.stopFd, POLLIN, 0},
            {listener_.Get(), POLLIN, 0},
            {line_.Get(), static_cast<short>(POLLIN | (toPort_.empty() ? 0 : POLLOUT)), 0},
            // A client that sends faster than the line carries is read no more until it has.
            {client ? client_.Get() : -1,
             static_cast<short>((toPort_.size() < kBufferLimit ? POLLIN : 0) | (toClient_.empty() ? 0 : POLLOUT)), 0},
        };
        const std::optional<Clock::time_point> deadline = NextDeadline();
        if (poll(fds, std::size(fds), deadline ? MillisecondsUntil(*deadline) : -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        const Clock::time_point now = Clock::now();
        if (fds[1].revents & POLLIN) Accept(now);
        if (fds[2].revents & POLLIN) ReadPort(now);
        if (fds[2].revents & POLLOUT) WriteToPort();
        if (client && client_ && (fds[3].revents & (POLLIN | POLLERR | POLLHUP))) ReadClient(now);
        if (client_) SendToClient(now);
        if (config_.address.role == NetworkRole::ModbusTcpGateway) {
            if (inFlight_ && now >= answerDeadline_) { // the relay did not answer
                AnswerGatewayException(*inFlight_, kGatewayTargetFailedToRespond);
                inFlight_.reset();
            }
            DispatchGatewayRequest(now);
        }
        if (client_ && config_.idleTimeout.count() > 0 && now - lastActivity_ >= config_.idleTimeout) {
            CloseClient("dropped after " + std::to_string(config_.idleTimeout.count()) + " s idle");
        }
    }
}

std::optional<NetworkFront::Clock::time_point> NetworkFront::NextDeadline() const
{
    std::optional<Clock::time_point> next;
    if (client_ && config_.idleTimeout.count() > 0) next = lastActivity_ + config_.idleTimeout;
    if (inFlight_ && (!next || answerDeadline_ < *next)) next = answerDeadline_;
    return next;
}

void NetworkFront::Accept(Clock::time_point now)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    UniqueFd fresh(accept4(listener_.Get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fresh) return;
    // A client that has just left while the next one came may not have been seen to go yet.
    std::uint8_t peek = 0;
    if (client_ && recv(client_.Get(), &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0) CloseClient("closed the connection");
    if (client_) {
        Tell("Client " + PeerName(peer) + " refused: " + peer_ + " is connected");
        return; // closed as it goes out of scope
    }
    const int on = 1;
    setsockopt(fresh.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    client_ = std::move(fresh);
    peer_ = PeerName(peer);
    lastActivity_ = now;
    // What the line carried while nobody was connected is not this client's.
    tcflush(line_.Get(), TCIFLUSH);
    Tell("Client " + peer_ + " connected");
    if (config_.address.role == NetworkRole::Rfc2217Server) {
        // Each connection starts on the port as it is set up, whatever the last client set.
        telnet_.Reset(UartOf(config_.line));
        LineSet(telnet_.Line());
        toldLine_ = telnet_.Line();
    }
}

void NetworkFront::CloseClient(const std::string& why)
{
    client_.Reset();
    Tell("Client " + peer_ + " " + why);
    peer_.clear();
    fromClient_.clear();
    toClient_.clear();
    DropToPort();
    queue_.clear();
    inFlight_.reset();
    answer_.clear();
}

void NetworkFront::ReadClient(Clock::time_point now)
{
    std::uint8_t buffer[kReadBuffer];
    const ssize_t got = recv(client_.Get(), buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) return CloseClient(got == 0 ? "closed the connection" : "lost: " + std::string(std::strerror(errno)));
    lastActivity_ = now;
    if (config_.address.role == NetworkRole::SerialServer) {
        toPort_.insert(toPort_.end(), buffer, buffer + got);
        queuedForPort_ += static_cast<std::uint64_t>(got);
        WriteToPort();
        return;
    }
    if (config_.address.role == NetworkRole::Rfc2217Server) {
        telnet_.FromClient(std::span(buffer, static_cast<std::size_t>(got)), *this);
        if (telnet_.Line() != toldLine_) {
            toldLine_ = telnet_.Line();
            Tell("Client " + peer_ + " set the line to " + Describe(toldLine_));
        }
        WriteToPort();
        return;
    }
    fromClient_.insert(fromClient_.end(), buffer, buffer + got);
    if (!TakeGatewayRequests()) CloseClient("dropped: what it sent is not Modbus TCP");
}

// Moves every whole MBAP request out of what the client sent; false for bytes that cannot be
// the start of one, after which nothing the client sends can be framed again.
bool NetworkFront::TakeGatewayRequests()
{
    while (fromClient_.size() >= kMbapLength) {
        const std::size_t length = Get16(fromClient_, kMbapLengthOffset);
        if (Get16(fromClient_, kMbapProtocolOffset) != 0 || length < kShortestMbapLength || length > kLongestMbapLength) {
            return false;
        }
        const std::size_t whole = kMbapLength - 1 + length;
        if (fromClient_.size() < whole) break;
        GatewayRequest request{Get16(fromClient_, kMbapTransactionOffset), fromClient_[kMbapUnitOffset],
                               std::vector<std::uint8_t>(fromClient_.begin() + kMbapLength, fromClient_.begin() + long(whole))};
        if (queue_.size() < kGatewayQueue) {
            queue_.push_back(std::move(request));
        } else {
            AnswerGatewayException(request, kGatewayPathUnavailable);
        }
        fromClient_.erase(fromClient_.begin(), fromClient_.begin() + long(whole));
    }
    return true;
}

// One request on the line at a time, as on any Modbus RTU line.
void NetworkFront::DispatchGatewayRequest(Clock::time_point now)
{
    if (inFlight_ || queue_.empty()) return;
    inFlight_ = std::move(queue_.front());
    queue_.pop_front();
    std::vector<std::uint8_t> frame{inFlight_->unit};
    frame.insert(frame.end(), inFlight_->pdu.begin(), inFlight_->pdu.end());
    frame.resize(frame.size() + kCrcLength);
    RestampCrc(frame);
    // An answer that came after the gateway gave up on its request is not this one's.
    tcflush(line_.Get(), TCIFLUSH);
    answer_.clear();
    toPort_.insert(toPort_.end(), frame.begin(), frame.end());
    queuedForPort_ += frame.size();
    WriteToPort();
    answerDeadline_ = now + config_.gatewayTimeout;
}

void NetworkFront::ReadPort(Clock::time_point now)
{
    std::uint8_t buffer[kReadBuffer];
    for (;;) {
        const ssize_t got = read(line_.Get(), buffer, sizeof buffer);
        if (got <= 0) break;
        if (!client_) continue; // a serial server drops what comes while nobody listens
        if (config_.address.role == NetworkRole::SerialServer) {
            toClient_.insert(toClient_.end(), buffer, buffer + got);
            lastActivity_ = now;
        } else if (config_.address.role == NetworkRole::Rfc2217Server) {
            TelnetComPort::Escape(std::span(buffer, static_cast<std::size_t>(got)), toClient_);
            lastActivity_ = now;
        } else if (inFlight_) {
            answer_.insert(answer_.end(), buffer, buffer + got);
        }
    }
    if (inFlight_) CollectGatewayAnswer();
    if (toClient_.size() > kBufferLimit) CloseClient("dropped: it reads nothing of what it is sent");
}

// A whole answer from the relay asked goes back under the request's transaction and unit; one
// with a broken CRC or from another relay or function is dropped, as the client's own check
// would drop it, and the gateway waits on: if nothing better comes in its time, exception 0x0B.
void NetworkFront::CollectGatewayAnswer()
{
    const std::optional<std::size_t> length = AnswerLength(answer_);
    if (!length || answer_.size() < *length) return;
    const std::vector<std::uint8_t> frame(answer_.begin(), answer_.begin() + long(*length));
    answer_.clear();
    const bool fromRelayAsked = frame[kSlaveOffset] == inFlight_->unit &&
                                (frame[kFunctionOffset] & ~kExceptionFlag) == inFlight_->pdu.front();
    std::vector<std::uint8_t> check = frame;
    RestampCrc(check);
    if (check != frame || !fromRelayAsked) return;
    const GatewayRequest request = std::move(*inFlight_);
    inFlight_.reset();
    const std::size_t pdu = frame.size() - 1 - kCrcLength;
    Put16(toClient_, request.transaction);
    Put16(toClient_, 0);
    Put16(toClient_, static_cast<std::uint16_t>(pdu + 1));
    toClient_.push_back(request.unit);
    toClient_.insert(toClient_.end(), frame.begin() + 1, frame.begin() + 1 + long(pdu));
    lastActivity_ = Clock::now();
}

void NetworkFront::SendToClient(Clock::time_point now)
{
    if (toClient_.empty()) return;
    const ssize_t sent = send(client_.Get(), toClient_.data(), toClient_.size(), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (sent < 0) return CloseClient("lost: " + std::string(std::strerror(errno)));
    toClient_.erase(toClient_.begin(), toClient_.begin() + sent);
    lastActivity_ = now;
}

void NetworkFront::WriteToPort()
{
    if (toPort_.empty()) return;
    const ssize_t written = write(line_.Get(), toPort_.data(), toPort_.size());
    if (written > 0) toPort_.erase(toPort_.begin(), toPort_.begin() + written);
}

void NetworkFront::AnswerGatewayException(const GatewayRequest& request, std::uint8_t code)
{
    Put16(toClient_, request.transaction);
    Put16(toClient_, 0);
    Put16(toClient_, 3); // unit, function, exception code
    toClient_.push_back(request.unit);
    toClient_.push_back(static_cast<std::uint8_t>(request.pdu.front() | kExceptionFlag));
    toClient_.push_back(code);
}

void NetworkFront::DropToPort()
{
    queuedForPort_ -= toPort_.size();
    toPort_.clear();
    if (config_.masterLine) config_.masterLine->Truncate(queuedForPort_);
}

void NetworkFront::Data(std::uint8_t byte)
{
    toPort_.push_back(byte);
    ++queuedForPort_;
}

void NetworkFront::Reply(const std::vector<std::uint8_t>& bytes) { toClient_.insert(toClient_.end(), bytes.begin(), bytes.end()); }

void NetworkFront::LineSet(const UartSettings& line)
{
    if (config_.masterLine) config_.masterLine->Set(queuedForPort_, line);
}

void NetworkFront::Purge(bool fromLine, bool toLine)
{
    if (toLine) DropToPort();
    if (fromLine) tcflush(line_.Get(), TCIFLUSH);
}

void NetworkFront::Tell(const std::string& event) const
{
    if (config_.observer) config_.observer(event);
}

} // namespace kelvo::sim
