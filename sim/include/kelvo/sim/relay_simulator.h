// The relay simulator: a relay on a pseudo-terminal that the program opens as COM<n>.
//
//   port pty A                      line emulator                 device pty B
//   program <-> slave | master <-> (pacing, faults) <-> master | slave <-> libmodbus server
//
// A's slave is linked as <portDirectory>/COM<n>. The simulator keeps A's slave open itself so
// that the program may close and reopen the port, and reads the program's line settings from
// it. Two threads: the libmodbus server and the line emulator; Stop ends both promptly.
//
// Served over the network instead (options.network), the simulator places no link: a third
// thread, the network front, takes the program's place on A as a serial server (raw TCP or RFC
// 2217) or a Modbus TCP gateway does on its line, and a client connects to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "line_faults.h"
#include "line_settings.h"
#include "listen_address.h"
#include "relay_model.h"
#include "request_log.h"

namespace kelvo::sim {

enum class TurnaroundByte { None, Before, After };

struct SimulatorOptions {
    int comNumber = 1;
    std::filesystem::path portDirectory; // empty: DefaultPortDirectory()
    LineSettings line;
    std::uint8_t slaveAddress = 1;
    bool drift = true;
    std::uint32_t seed = 1;
    // Time the device takes between the end of a request and the start of its answer.
    std::chrono::microseconds turnaround{0};
    // Paced: each answer byte arrives one character time after the one before, as on a real
    // line. Whole: an answer arrives in one piece when its last byte would have (a split answer
    // in two), so a reader is never cut off by this process being scheduled late; for tests
    // of what is answered rather than of timing on a busy machine.
    enum class Delivery { Paced, Whole };
    Delivery delivery = Delivery::Paced;

    // The USB-RS485 adapter at the program's end of the line.
    struct Adapter {
        // The latency timer of the adapter's chip: what crosses the line reaches the program in
        // bursts, at the timer's ticks or 62 bytes at a time. 0: each byte as it arrives.
        std::chrono::milliseconds latency{0};
        // Half-duplex echo: every byte the program sends comes back to it as it crosses the line,
        // ahead of the answer, whether or not any relay answers.
        bool echo = false;
        // The timer ticks wherever steady_clock's time since its zero is `phase` modulo the
        // latency, so a test can tell when. None: chosen at random from `seed`.
        std::optional<std::chrono::microseconds> phase;
        // The 0x00 that many RS-485 transceivers put on the line as the bus changes hands: the
        // adapter's own as it stops sending (in front of every answer, also when no relay
        // answers), or the relay's as it stops after its answer (only after an answer).
        TurnaroundByte turnaroundByte = TurnaroundByte::None;
    };
    Adapter adapter;

    // The relay's line behind a network address instead of a COM link.
    struct Network {
        ListenAddress address;
        // A client with no byte crossing either way for this long is dropped; 0: never.
        std::chrono::seconds idleTimeout{0};
        // How long the gateway waits for the relay's answer to a request. Longer than a late
        // answer takes, so that one reaches the client under its own request's transaction.
        std::chrono::milliseconds gatewayTimeout{1000};
    };
    std::optional<Network> network;
};

// Where the link library looks for COM<n> links (its own rule: $XDG_CONFIG_HOME/kelvo/ports, or
// ~/.config/kelvo/ports).
std::filesystem::path DefaultPortDirectory();

// Line settings a network client set through RFC 2217; it may ask for other data bits than the
// relay's 8.
struct ClientLine {
    LineSettings line;
    int dataBits = kRelayDataBits;

    friend bool operator==(const ClientLine&, const ClientLine&) = default;
};

class RelaySimulator {
public:
    explicit RelaySimulator(SimulatorOptions options);
    ~RelaySimulator();
    RelaySimulator(const RelaySimulator&) = delete;
    RelaySimulator& operator=(const RelaySimulator&) = delete;

    // Creates the pseudo-terminals, the link and the two threads. False with `error` set when
    // any of them cannot be made; nothing is left behind then.
    bool Start(std::string& error);
    // Ends both threads, closes the pseudo-terminals and removes the link. Idempotent.
    void Stop();
    bool Running() const;

    const SimulatorOptions& Options() const { return options_; }
    // The port's slave device, e.g. /dev/pts/3, and the COM<n> link to it (valid once started).
    const std::string& DevicePath() const;
    std::filesystem::path LinkPath() const;
    // With a network address: the TCP port listened on (the one chosen for port 0), and the
    // address as a URL with that port. Valid once started.
    std::uint16_t ListeningPort() const { return listeningPort_; }
    std::string ListeningUrl() const;
    // Behind rfc2217://, once started: the line settings the master's end is at, as the last
    // client set them (the relay's own until a client sets any; each connection starts there
    // again); its requests reach the relay's UART at these. nullopt otherwise.
    std::optional<ClientLine> NegotiatedLine() const;
    // Told of each network client that comes, is refused, leaves or is dropped, and under RFC
    // 2217 of the line settings it sets, on the network front's thread; set before Start.
    void SetNetworkObserver(std::function<void(const std::string&)> observer);

    RelayModel& Model() { return model_; }

    // A further relay on the same line at another address, with a model of its own (drift and
    // seed as the options say); added before Start. Requests for it are answered from it.
    RelayModel& AddRelay(std::uint8_t slaveAddress);
    // The model that answers at `slaveAddress`, or null when no relay on the line has it.
    RelayModel* ModelAt(std::uint8_t slaveAddress);
    FaultPlan& Faults() { return faults_; }
    RequestLog& Log() { return log_; }

private:
    struct Parts;

    SimulatorOptions options_;
    RelayModel model_;
    std::map<std::uint8_t, std::unique_ptr<RelayModel>> otherRelays_;
    FaultPlan faults_;
    RequestLog log_;
    std::unique_ptr<Parts> parts_;
    std::string devicePath_;
    std::uint16_t listeningPort_ = 0;
    std::function<void(const std::string&)> networkObserver_;
};

} // namespace kelvo::sim
