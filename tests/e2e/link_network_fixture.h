// Real network peers for the link library's network lines: Debian's ser2net in front of the relay
// simulator's pseudo-terminal, a Modbus TCP server of libmodbus as the gateway, and servers that
// accept and never answer. No mock of the network: the library talks TCP to each.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::e2e {

// A loopback TCP port nothing listens on at the moment of asking (the kernel's pick).
std::uint16_t FreeLoopbackPort();

// Whether something listens on the loopback port.
bool Listening(std::uint16_t port);

// Whether a server on the loopback port has closed a connection this machine still holds open
// (the client's end waits in CLOSE_WAIT): how a test sees that a server dropped the library.
bool ServerClosedAConnection(std::uint16_t port);

// The bytes a server on the loopback port has sent that wait unread in this machine's clients'
// receive queues (a sent byte may take a while to arrive on a busy machine, even on the loopback).
unsigned long BytesWaitingFrom(std::uint16_t port);

// Waits until `done` holds; false after a bound only a broken machine reaches.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(20));

// The speed of the device as its termios says (stty -F): what a serial server set on it.
std::string DeviceSpeed(const std::string& device);

// Debian's ser2net, one connection from a loopback port to `device`, as a child process.
class Ser2net {
public:
    enum class Mode { Raw, Rfc2217 };
    struct Options {
        Mode mode = Mode::Raw;
        int idleTimeoutSeconds = 0; // 0: never drops an idle client
        int baud = 19200;           // the device's speed until a client sets another
    };

    // The ser2net program, or empty when it is not installed.
    static std::string Program();

    Ser2net(std::filesystem::path directory, std::string device, std::uint16_t port, Options options);
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // Listening when it returns true.
    bool Start(std::string& error);
    // Ends the process, which closes its connections; waits for it.
    void Stop();
    std::string Url() const;
    std::uint16_t Port() const { return port_; }

private:
    std::filesystem::path directory_;
    std::string device_;
    std::uint16_t port_;
    Options options_;
    pid_t pid_ = -1;
};

// A server on a loopback port with one thread that serves it. Stop wakes the thread through
// wake_[0], joins it and closes the listener; each server calls Stop in its own destructor, while
// its Serve can still run.
class LoopbackServer {
public:
    explicit LoopbackServer(std::uint16_t port) : port_(port) {}
    virtual ~LoopbackServer() = default;
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool Start(std::string& error); // listening when it returns true
    void Stop();                    // closes the listener and the client
    std::uint16_t Port() const { return port_; }

protected:
    virtual void Serve() = 0;

    std::uint16_t port_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};

private:
    std::thread thread_;
};

// A Modbus TCP server of libmodbus on a loopback port, as a gateway in front of a relay: one
// client at a time, registers of its own, and faults of the next answer on request.
class ModbusTcpGateway : public LoopbackServer {
public:
    explicit ModbusTcpGateway(std::uint16_t port);
    ~ModbusTcpGateway();

    std::string Url() const;

    void Set(std::uint16_t reg, std::uint16_t value);
    std::uint16_t Get(std::uint16_t reg);

    // The next answer goes out this much later than it would.
    void AnswerLate(std::chrono::milliseconds lateness);
    // Before the next answer, an answer to the previous transaction identifier (another register's
    // value), as a gateway that answered a timed-out request late would send.
    void StaleAnswerFirst(std::uint16_t staleValue);
    // Before the next answer, one with its transaction identifier but another unit (another relay's).
    void OtherUnitFirst(std::uint16_t otherValue);
    // In place of the next answer, bytes that are no MBAP frame.
    void GarbageInstead();
    // A client idle this long is dropped (0: never).
    void DropIdleAfter(std::chrono::milliseconds idle);
    int Answered() const { return answered_; }

private:
    enum class Fault { None, Late, Stale, OtherUnit, Garbage };
    void Serve() override;

    std::mutex mutex_; // the registers and the faults
    std::map<std::uint16_t, std::uint16_t> registers_;
    Fault fault_ = Fault::None;
    std::chrono::milliseconds lateness_{0};
    std::uint16_t staleValue_ = 0;
    std::chrono::milliseconds idleDrop_{0};
    std::atomic<int> answered_{0};
};

// A relay's RTU frames over raw TCP as a serial server in raw mode passes them, scripted here so
// that it can do what no line does on demand: send, once a read is over, a second whole and valid
// answer of the same slave with another value (a duplicate from a repeater, a second master's
// answer). Read requests only.
class TrailingAnswerServer : public LoopbackServer {
public:
    explicit TrailingAnswerServer(std::uint16_t port);
    ~TrailingAnswerServer();
    std::string Url() const { return "socket://127.0.0.1:" + std::to_string(port_); }
    void Set(std::uint16_t reg, std::uint16_t value);
    // Sends the trailing answer now, to the client, after the last answer.
    void SendTrailing(std::uint16_t value);

private:
    void Serve() override;
    std::mutex mutex_;
    std::map<std::uint16_t, std::uint16_t> registers_;
    std::atomic<int> client_{-1};
    std::atomic<std::uint8_t> lastSlave_{0};
};

// A Telnet RFC 2217 server whose port runs at one speed only: it agrees to COM-PORT-OPTION and
// confirms every setting, but a speed always with `onlySpeed`, as a server that cannot do the one
// asked for would. It never passes data on.
class OneSpeedRfc2217Server : public LoopbackServer {
public:
    OneSpeedRfc2217Server(std::uint16_t port, std::uint32_t onlySpeed);
    ~OneSpeedRfc2217Server();
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

private:
    void Serve() override;
    std::uint32_t onlySpeed_;
};

// A server that takes connections (the kernel completes them in its backlog) and never answers.
// With `backlog` full, further connection attempts go unanswered, as behind a filter.
class SilentServer {
public:
    explicit SilentServer(std::uint16_t port);
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    bool Start(std::string& error);
    // Fills the backlog with connections of its own, so that the next connect is never answered.
    bool FillBacklog();
    void Stop();
    std::uint16_t Port() const { return port_; }

private:
    std::uint16_t port_;
    int listener_ = -1;
    std::vector<int> fillers_;
};

} // namespace kelvo::e2e
