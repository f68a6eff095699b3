/*
 * Test helpers that give the link library real TCP peers: socket-state queries built on
 * /proc/net/tcp and tcp6, a ser2net child process, and loopback servers. Each LoopbackServer
 * subclass is served by one thread that Start launches once the listener and wake pipe exist; Stop
 * wakes it through the pipe, joins it and only then closes the descriptors. ModbusTcpGateway lets
 * libmodbus answer from a register map, with at most one pending fault that the next request
 * consumes. TrailingAnswerServer answers RTU read frames by hand and can push an extra answer
 * later. OneSpeedRfc2217Server only negotiates COM-PORT-OPTION, and SilentServer only listens.
 */
#include "link_network_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

// Passed to posix_spawn so ser2net inherits the test's environment.
extern char** environ;

namespace kelvo::e2e {

namespace {

// The connections of /proc/net/tcp and tcp6 as (local port, remote port, state).
struct Socket {
    // Ports come from the hex digits after the last colon of an address column, which works for
    // both IPv4 and IPv6 rows.
    unsigned localPort;
    unsigned remotePort;
    unsigned state;
    // Parsed from the rx half of the "tx:rx" queue column.
    unsigned long received; // bytes in the receive queue, not yet read
};

// The kernel's TCP state numbers as /proc prints them: 0x0A is LISTEN and 0x08 is CLOSE_WAIT.
constexpr unsigned kTcpListen = 0x0A;
constexpr unsigned kTcpCloseWait = 0x08;

// Reads both tables; a table that cannot be opened contributes no rows because the first getline
// already fails. The columns read are slot, local address, remote address, state and queues.
std::vector<Socket> TcpSockets()
{
    std::vector<Socket> sockets;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line of each table holds column titles, not a socket.
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot;
            std::string local;
            std::string remote;
            std::string state;
            std::string queues;
            fields >> slot >> local >> remote >> state >> queues;
            // For example, "0100007F:1F90" yields 0x1F90, that is 8080; rfind skips the colons
            // inside an IPv6 address.
            const auto port = [](const std::string& address) {
                return static_cast<unsigned>(std::stoul(address.substr(address.rfind(':') + 1), nullptr, 16));
            };
            sockets.push_back({port(local), port(remote), static_cast<unsigned>(std::stoul(state, nullptr, 16)),
                               std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16)});
        }
    }
    return sockets;
}

// Port 0 asks the kernel to choose the port when the address is bound.
sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Loops over partial sends. MSG_NOSIGNAL turns a write to a closed peer into an error return
// instead of a SIGPIPE that would end the test. On any error or zero-byte send it stops silently,
// leaving the rest unsent.
void WriteAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

} // namespace

// Binds to port 0, reads back the port the kernel assigned and closes; the port is free only until
// something else binds it.
std::uint16_t FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// True for a LISTEN row on this local port in either table.
bool Listening(std::uint16_t port)
{
    for (const Socket& s : TcpSockets()) {
        if (s.localPort == port && s.state == kTcpListen) {
            return true;
        }
    }
    return false;
}

// Matches on the remote port, so the row found is the client's end; CLOSE_WAIT there means the
// server sent its FIN and the client has not yet closed.
bool ServerClosedAConnection(std::uint16_t port)
{
    for (const Socket& s : TcpSockets()) {
        if (s.remotePort == port && s.state == kTcpCloseWait) {
            return true;
        }
    }
    return false;
}

// Sums unread bytes over every connection whose peer is this port, across all clients at once.
unsigned long BytesWaitingFrom(std::uint16_t port)
{
    unsigned long waiting = 0;
    for (const Socket& s : TcpSockets()) {
        if (s.remotePort == port) {
            waiting += s.received;
        }
    }
    return waiting;
}

// Polls every 5 ms. `done` is checked before the deadline, so it is tried at least once even with
// a zero bound.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds bound)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// stderr is merged into the pipe, so a failing stty returns its error text rather than a speed;
// empty only when popen fails.
std::string DeviceSpeed(const std::string& device)
{
    const std::string command = "stty -F " + device + " speed 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::array<char, 64> text{};
    std::string speed;
    while (fgets(text.data(), static_cast<int>(text.size()), pipe) != nullptr) {
        speed += text.data();
    }
    pclose(pipe);
    // Trims the trailing newline and spaces so the result compares directly with a speed string.
    while (!speed.empty() && (speed.back() == '\n' || speed.back() == ' ')) {
        speed.pop_back();
    }
    return speed;
}

// ---- ser2net

std::string Ser2net::Program()
{
    // The compile-time path comes first and is skipped when it is an empty string; the first
    // executable candidate wins.
    for (const char* path : {KELVO_SER2NET, "/usr/sbin/ser2net", "/usr/bin/ser2net"}) {
        if (path[0] != '\0' && access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

Ser2net::Ser2net(std::filesystem::path directory, std::string device, std::uint16_t port, Options options)
    : directory_(std::move(directory)), device_(std::move(device)), port_(port), options_(options)
{
}

Ser2net::~Ser2net()
{
    Stop();
}

std::string Ser2net::Url() const
{
    return std::string(options_.mode == Mode::Raw ? "socket" : "rfc2217") + "://127.0.0.1:" + std::to_string(port_);
}

// Writes a per-port YAML config and spawns ser2net with its stdout and stderr appended to a
// per-port log. It reports success only once the port shows in LISTEN state.
bool Ser2net::Start(std::string& error)
{
    const std::string program = Program();
    if (program.empty()) {
        error = "ser2net is not installed";
        return false;
    }
    // Naming files by port lets several instances share one directory.
    const std::filesystem::path config = directory_ / ("ser2net-" + std::to_string(port_) + ".yaml");
    {
        // The inner scope closes the stream, flushing the config before ser2net is spawned to read
        // it.
        std::ofstream out(config);
        // One client at a time (ser2net's default): a second one is told the port is in use.
        out << "connection: &relay\n"
            << "  accepter: " << (options_.mode == Mode::Raw ? "" : "telnet(rfc2217),") << "tcp,127.0.0.1," << port_
            << "\n"
            << "  timeout: " << options_.idleTimeoutSeconds << "\n"
            << "  connector: serialdev," << device_ << "," << options_.baud << "n81,local\n";
    }
    const std::string log = (directory_ / ("ser2net-" + std::to_string(port_) + ".log")).string();
    const std::string pidFile = (directory_ / ("ser2net-" + std::to_string(port_) + ".pid")).string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The log is opened in append mode on stdout, then duplicated onto stderr, so restarts on one
    // port accumulate in one file.
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    // -n: in the foreground, a child of the test; -u: no UUCP lock files for the pseudo-terminal.
    std::vector<std::string> args = {program, "-n", "-u", "-c", config.string(), "-P", pidFile};
    // posix_spawn needs mutable char pointers; `args` must outlive the call because argv points
    // into its strings.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // posix_spawn returns an error number directly rather than setting errno, so only nonzero is
    // tested.
    const int spawned = posix_spawn(&pid_, program.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        pid_ = -1;
        error = "ser2net could not be started";
        return false;
    }
    // On timeout pid_ stays set, so Stop or the destructor still ends the process that did start.
    if (!WaitUntil([this] { return Listening(port_); })) {
        error = "ser2net does not listen on " + std::to_string(port_) + " (see " + log + ")";
        return false;
    }
    return true;
}

void Ser2net::Stop()
{
    // Makes Stop idempotent and harmless after a failed spawn.
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    // Reaping the child keeps no zombie around and ensures the process has gone before the port is
    // checked.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // Waits for the listener to disappear so that a following Start on the same port does not
    // mistake the old socket for a new one.
    WaitUntil([this] { return !Listening(port_); });
}

// ---- Modbus TCP gateway

bool LoopbackServer::Start(std::string& error)
{
    // SO_REUSEADDR lets a test rebind a port whose earlier connections still linger in TIME_WAIT.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = Loopback(port_);
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 4) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        error = "the test server cannot listen on " + std::to_string(port_);
        // Closes whatever was opened; no thread exists yet, so Stop does no join.
        Stop();
        return false;
    }
    // Started last because Serve polls listener_ and wake_[0] from its first iteration.
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void LoopbackServer::Stop()
{
    // One byte on the wake pipe makes Serve's poll report fds[0] readable, and Serve leaves its
    // loop; joining before the closes keeps the thread from polling closed descriptors.
    if (thread_.joinable()) {
        const char stop = 0;
        static_cast<void>(write(wake_[1], &stop, 1));
        thread_.join();
    }
    // Reset to -1 so a second Stop, from a destructor after an explicit one, closes nothing twice.
    for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

ModbusTcpGateway::ModbusTcpGateway(std::uint16_t port) : LoopbackServer(port) {}

ModbusTcpGateway::~ModbusTcpGateway()
{
    Stop();
}

std::string ModbusTcpGateway::Url() const
{
    return "modbus-tcp://127.0.0.1:" + std::to_string(port_);
}

void ModbusTcpGateway::Set(std::uint16_t reg, std::uint16_t value)
{
    const std::lock_guard lock(mutex_);
    registers_[reg] = value;
}

std::uint16_t ModbusTcpGateway::Get(std::uint16_t reg)
{
    const std::lock_guard lock(mutex_);
    // operator[] means a register never set reads as 0 and is added to the map.
    return registers_[reg];
}

// Faults share one slot: setting another before the next request replaces this one. Stale and
// OtherUnit also share staleValue_.
void ModbusTcpGateway::AnswerLate(std::chrono::milliseconds lateness)
{
    const std::lock_guard lock(mutex_);
    fault_ = Fault::Late;
    lateness_ = lateness;
}

void ModbusTcpGateway::StaleAnswerFirst(std::uint16_t staleValue)
{
    const std::lock_guard lock(mutex_);
    fault_ = Fault::Stale;
    staleValue_ = staleValue;
}

void ModbusTcpGateway::OtherUnitFirst(std::uint16_t otherValue)
{
    const std::lock_guard lock(mutex_);
    fault_ = Fault::OtherUnit;
    staleValue_ = otherValue;
}

void ModbusTcpGateway::GarbageInstead()
{
    const std::lock_guard lock(mutex_);
    fault_ = Fault::Garbage;
}

// Unlike the faults, the idle limit stays until changed.
void ModbusTcpGateway::DropIdleAfter(std::chrono::milliseconds idle)
{
    const std::lock_guard lock(mutex_);
    idleDrop_ = idle;
}

// One client at a time; libmodbus reads each request and builds each answer.
void ModbusTcpGateway::Serve()
{
    // The context is only ever handed accepted sockets through modbus_set_socket; it frames
    // requests and builds replies.
    modbus_t* modbus = modbus_new_tcp("127.0.0.1", port_);
    int client = -1;
    auto lastHeard = std::chrono::steady_clock::now();
    std::array<std::uint8_t, MODBUS_TCP_MAX_ADU_LENGTH> query{};
    for (;;) {
        // The client entry is left out of the count while there is no client, so -1 is never
        // polled. The 5 ms tick lets the idle check run with no traffic.
        std::array<pollfd, 3> fds{{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {client, POLLIN, 0}}};
        const timespec tick{0, 5'000'000};
        if (ppoll(fds.data(), client >= 0 ? 3 : 2, &tick, nullptr) < 0 && errno != EINTR) {
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            break;
        }
        std::chrono::milliseconds idleDrop{};
        {
            const std::lock_guard lock(mutex_);
            idleDrop = idleDrop_;
        }
        // For example, with a 200 ms limit and the client last heard 250 ms ago, the next tick
        // closes it.
        if (client >= 0 && idleDrop.count() > 0 && std::chrono::steady_clock::now() - lastHeard > idleDrop) {
            close(client);
            client = -1;
            continue;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const int accepted = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                if (client >= 0) {
                    // The newer client takes over.
                    close(client); // the newer client takes over, as after a restart of the client
                }
                client = accepted;
                lastHeard = std::chrono::steady_clock::now();
                modbus_set_socket(modbus, client);
            }
            continue;
        }
        // POLLHUP and POLLERR also reach modbus_receive, whose failure then closes the client.
        if (client < 0 || (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        // A length of zero or less, on error or end of stream, drops the client.
        const int length = modbus_receive(modbus, query.data());
        if (length <= 0) {
            close(client);
            client = -1;
            continue;
        }
        lastHeard = std::chrono::steady_clock::now();
        Fault fault = Fault::None;
        std::chrono::milliseconds lateness{};
        std::uint16_t staleValue = 0;
        {
            const std::lock_guard lock(mutex_);
            // The swap takes the pending fault and resets the slot to None in one locked step, so
            // each fault touches exactly one request.
            std::swap(fault, fault_);
            lateness = lateness_;
            staleValue = staleValue_;
        }
        if (fault == Fault::Garbage) {
            // The fixed bytes replace the answer entirely: no real reply follows, yet the request
            // counts as answered.
            WriteAll(client, {0xDE, 0xAD, 0xBE, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A});
            ++answered_;
            continue;
        }
        if (fault == Fault::Stale) {
            // The MBAP transaction identifier is query bytes 0–1; this one is one less, e.g.
            // 0x0010 becomes 0x000F, and 0 wraps to 0xFFFF. The header is protocol 0 and length 5
            // (unit, function, byte count and two data bytes), echoing the unit from byte 6.
            // Function 0x03 is used even when the request is a write, and the real answer still
            // follows.
            const unsigned earlier = ((query[0] << 8) | query[1]) - 1u;
            WriteAll(client, {static_cast<std::uint8_t>(earlier >> 8), static_cast<std::uint8_t>(earlier), 0, 0, 0, 5,
                              query[6], 0x03, 0x02, static_cast<std::uint8_t>(staleValue >> 8),
                              static_cast<std::uint8_t>(staleValue)});
        }
        if (fault == Fault::OtherUnit) {
            // Same identifier with the unit plus one, so 255 wraps to 0; the real answer still
            // follows.
            WriteAll(client, {query[0], query[1], 0, 0, 0, 5, static_cast<std::uint8_t>(query[6] + 1), 0x03, 0x02,
                              static_cast<std::uint8_t>(staleValue >> 8), static_cast<std::uint8_t>(staleValue)});
        }
        if (fault == Fault::Late) {
            // Sleeps outside the mutex, so the test thread can still call Set and Get meanwhile.
            std::this_thread::sleep_for(lateness);
        }
        // The answer from the registers as they stand (a write changes them).
        const std::lock_guard lock(mutex_);
        // Bytes 8–9 are the PDU's starting address (after the 7-byte MBAP header and the function
        // code). The lock held from here keeps the test from changing registers mid-reply. The
        // mapping holds one holding register at exactly that address; libmodbus decides the reply
        // for any other address or count.
        const std::uint16_t reg = static_cast<std::uint16_t>((query[8] << 8) | query[9]);
        modbus_mapping_t* mapping = modbus_mapping_new_start_address(0, 0, 0, 0, reg, 1, 0, 0);
        mapping->tab_registers[0] = registers_[reg];
        modbus_reply(modbus, query.data(), length, mapping);
        // Copying back keeps the value of a write request in registers_.
        registers_[reg] = mapping->tab_registers[0];
        modbus_mapping_free(mapping);
        ++answered_;
    }
    if (client >= 0) {
        close(client);
    }
    modbus_free(modbus);
}

// ---- trailing answers

namespace {

// The Modbus RTU CRC, for the scripted server's frames only.
std::uint16_t RtuCrc(const std::vector<std::uint8_t>& bytes)
{
    // CRC-16 as Modbus RTU uses it: start at 0xFFFF, reflected polynomial 0xA001, eight shifts per
    // byte.
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u) : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

// Seven bytes: slave, function 0x03, byte count 2, value high and low, then the CRC low byte first
// as RTU sends it.
std::vector<std::uint8_t> ReadAnswerFrame(std::uint8_t slave, std::uint16_t value)
{
    std::vector<std::uint8_t> frame{slave, 0x03, 0x02, static_cast<std::uint8_t>(value >> 8),
                                    static_cast<std::uint8_t>(value)};
    const std::uint16_t crc = RtuCrc(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFFu));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

} // namespace

TrailingAnswerServer::TrailingAnswerServer(std::uint16_t port) : LoopbackServer(port) {}

TrailingAnswerServer::~TrailingAnswerServer()
{
    Stop();
}

void TrailingAnswerServer::Set(std::uint16_t reg, std::uint16_t value)
{
    const std::lock_guard lock(mutex_);
    registers_[reg] = value;
}

// The lock stops Serve from closing or replacing the client between reading client_ and the write.
// With no client, client_ is -1, the send fails and WriteAll returns. The slave is the last
// request's, or 0 before any request.
void TrailingAnswerServer::SendTrailing(std::uint16_t value)
{
    const std::lock_guard lock(mutex_); // the client is not closed meanwhile
    WriteAll(client_, ReadAnswerFrame(lastSlave_, value));
}

void TrailingAnswerServer::Serve()
{
    int client = -1;
    std::vector<std::uint8_t> received;
    for (;;) {
        std::array<pollfd, 3> fds{{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {client, POLLIN, 0}}};
        // No timeout: the thread sleeps until a wake, a connection or client data arrives.
        if (ppoll(fds.data(), client >= 0 ? 3 : 2, nullptr, nullptr) < 0 && errno != EINTR) {
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            // Replacing the client under the lock keeps SendTrailing from writing to a descriptor
            // just closed.
            const std::lock_guard lock(mutex_);
            if (client >= 0) {
                close(client);
            }
            client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            client_ = client;
            received.clear();
            continue;
        }
        if (client < 0 || fds[2].revents == 0) {
            continue;
        }
        std::array<std::uint8_t, 64> chunk{};
        const ssize_t got = recv(client, chunk.data(), chunk.size(), 0);
        if (got <= 0) {
            const std::lock_guard lock(mutex_);
            client_ = -1;
            close(client);
            client = -1;
            continue;
        }
        received.insert(received.end(), chunk.begin(), chunk.begin() + got);
        // Every 8 bytes count as one request: slave, function, register high and low, count, CRC.
        // Only slave and register are used; function, count and CRC are not checked. Bytes left
        // from a split chunk wait for the next recv.
        while (received.size() >= 8) {
            const std::uint8_t slave = received[0];
            const std::uint16_t reg = static_cast<std::uint16_t>((received[2] << 8) | received[3]);
            received.erase(received.begin(), received.begin() + 8);
            std::uint16_t value = 0;
            {
                const std::lock_guard lock(mutex_);
                value = registers_[reg];
            }
            // Recorded before the answer, so a SendTrailing that follows uses this slave.
            lastSlave_ = slave;
            WriteAll(client, ReadAnswerFrame(slave, value));
        }
    }
    // Cleared under the lock, so a SendTrailing after shutdown finds no client.
    const std::lock_guard lock(mutex_);
    if (client >= 0) {
        close(client);
    }
    client_ = -1;
}

// ---- a server of one speed

OneSpeedRfc2217Server::OneSpeedRfc2217Server(std::uint16_t port, std::uint32_t onlySpeed)
    : LoopbackServer(port), onlySpeed_(onlySpeed)
{
}

OneSpeedRfc2217Server::~OneSpeedRfc2217Server()
{
    Stop();
}

void OneSpeedRfc2217Server::Serve()
{
    // Telnet command bytes and the COM-PORT option (44); a server reply uses the client's command
    // number plus 100.
    constexpr std::uint8_t kIac = 255, kWill = 251, kDo = 253, kSb = 250, kSe = 240, kComPort = 44;
    constexpr std::uint8_t kSetBaudRate = 1, kReplyOffset = 100;
    int client = -1;
    std::vector<std::uint8_t> received;
    for (;;) {
        std::array<pollfd, 3> fds{{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {client, POLLIN, 0}}};
        if (ppoll(fds.data(), client >= 0 ? 3 : 2, nullptr, nullptr) < 0 && errno != EINTR) {
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            if (client >= 0) {
                close(client);
            }
            client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            received.clear();
            continue;
        }
        if (client < 0 || fds[2].revents == 0) {
            continue;
        }
        std::array<std::uint8_t, 256> chunk{};
        const ssize_t got = recv(client, chunk.data(), chunk.size(), 0);
        if (got <= 0) {
            close(client);
            client = -1;
            continue;
        }
        received.insert(received.end(), chunk.begin(), chunk.begin() + got);
        // Whole commands only; the client's values hold no 0xFF here.
        for (;;) {
            // Bytes before the first IAC are dropped; three bytes is the shortest command handled.
            const auto iac = std::find(received.begin(), received.end(), kIac);
            received.erase(received.begin(), iac);
            if (received.size() < 3) {
                break;
            }
            // WILL COM-PORT is accepted with DO COM-PORT.
            if (received[1] == kWill && received[2] == kComPort) {
                WriteAll(client, {kIac, kDo, kComPort});
                received.erase(received.begin(), received.begin() + 3);
                continue;
            }
            if (received[1] != kSb) {
                // Any other non-subnegotiation command is dropped as three bytes.
                received.erase(received.begin(), received.begin() + std::min<std::size_t>(3, received.size()));
                continue;
            }
            // An incomplete subnegotiation waits, still buffered, for more data.
            const auto end = std::find(received.begin() + 2, received.end(), kSe);
            if (end == received.end()) {
                break;
            }
            // Drops IAC SB at the front and the IAC before SE, e.g. IAC SB 44 1 v0 v1 v2 v3 IAC SE
            // gives {44, 1, v0, v1, v2, v3}.
            std::vector<std::uint8_t> sub(received.begin() + 2, end - 1); // option, command, value
            received.erase(received.begin(), end + 1);
            if (sub.size() < 2 || sub[0] != kComPort) {
                continue;
            }
            std::vector<std::uint8_t> reply{kIac, kSb, kComPort, static_cast<std::uint8_t>(sub[1] + kReplyOffset)};
            // A speed request is confirmed with onlySpeed_ as four bytes, most significant first,
            // whatever was asked; other settings echo their own value.
            if (sub[1] == kSetBaudRate) {
                for (const int shift : {24, 16, 8, 0}) {
                    reply.push_back(static_cast<std::uint8_t>(onlySpeed_ >> shift));
                }
            } else {
                reply.insert(reply.end(), sub.begin() + 2, sub.end());
            }
            reply.insert(reply.end(), {kIac, kSe});
            WriteAll(client, reply);
        }
    }
    if (client >= 0) {
        close(client);
    }
}

// ---- silent server

SilentServer::SilentServer(std::uint16_t port) : port_(port) {}

SilentServer::~SilentServer()
{
    Stop();
}

bool SilentServer::Start(std::string& error)
{
    // No thread and no accept: the kernel completes connections into the backlog and nothing reads
    // them.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = Loopback(port_);
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 0) != 0) {
        error = "the silent server cannot listen on " + std::to_string(port_);
        return false;
    }
    return true;
}

bool SilentServer::FillBacklog()
{
    // Linux queues backlog + 1 connections; a SYN that finds the queue full is dropped. The
    // second filler's attempt is left to retry in vain, like the library's.
    const sockaddr_in address = Loopback(port_);
    for (int i = 0; i < 2; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        // The sockets are non-blocking, so a connect still in progress reports EINPROGRESS instead
        // of waiting.
        if (result != 0 && errno != EINPROGRESS) {
            close(fd);
            return false;
        }
        fillers_.push_back(fd);
        if (i == 0) {
            pollfd entry{fd, POLLOUT, 0};
            // Waits up to 2 s for the first filler to become writable, that is connected; the
            // second is then left pending.
            poll(&entry, 1, 2000); // the first is taken into the queue
        }
    }
    return true;
}

void SilentServer::Stop()
{
    // Fillers are closed before the listener; both steps are idempotent, so the destructor's call
    // after an explicit Stop does nothing.
    for (const int fd : fillers_) {
        close(fd);
    }
    fillers_.clear();
    if (listener_ >= 0) {
        close(listener_);
        listener_ = -1;
    }
}

} // namespace kelvo::e2e
