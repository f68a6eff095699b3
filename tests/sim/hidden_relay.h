// A relay hidden at given line settings and address behind an RFC 2217 server, for tests that
// must find it or talk to it the way a site's master does: the client's negotiated speed, data
// bits, parity and stop bits are what the relay's UART hears it at (see uart_model.h), so a
// client at other settings gets no valid answer, as on a real line.
//
// Two fronts:
//   Rfc2217Listener  the simulator's own rfc2217:// listener;
//   Ser2net          Debian's ser2net in RFC 2217 mode in front of it: ser2net's accepter speaks
//                    RFC 2217 to the client, its connector is an RFC 2217 client of the
//                    simulator's listener (gensio "telnet(rfc2217),tcp,..."), so the settings
//                    the client negotiates with ser2net are forwarded to the simulator, which
//                    NegotiatedLine shows. ser2net connects to the simulator only while a
//                    client is connected to it.
//
//   HiddenRelay relay({.front = HiddenRelay::Front::Ser2net, .line = {9600, Parity::Even, 1}, .address = 17});
//   std::string error;
//   ASSERT_TRUE(relay.Start(error)) << error;
//   fnURL_Open(relay.Url().c_str(), ...);  // rfc2217://127.0.0.1:PORT
//
// Under CI a missing ser2net is a failure of Start (scripts/deps.sh installs it).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kelvo/sim/relay_simulator.h"

namespace kelvo::sim::testing {

class HiddenRelay {
public:
    enum class Front { Rfc2217Listener, Ser2net };
    struct Options {
        Front front = Front::Rfc2217Listener;
        LineSettings line;       // the relay's own settings
        std::uint8_t address = 1;
        int relays = 1;          // relays on the line, at consecutive addresses from `address`
        bool drift = false;      // temperatures still unless asked
        // Whole: each answer arrives at once when its last byte would have (robust on a busy
        // machine); Paced: byte by byte at the line's pace, for timing.
        SimulatorOptions::Delivery delivery = SimulatorOptions::Delivery::Whole;
        std::chrono::milliseconds adapterLatency{0}; // the adapter at the server's end of the line
    };

    // The ser2net program, or empty when it is not installed.
    static std::string Ser2netProgram();

    explicit HiddenRelay(Options options);
    ~HiddenRelay();
    HiddenRelay(const HiddenRelay&) = delete;
    HiddenRelay& operator=(const HiddenRelay&) = delete;

    // Listening on every front when it returns true; false with `error` saying why.
    bool Start(std::string& error);
    // Ends ser2net (which closes its clients) and the simulator. Idempotent.
    void Stop();

    // What a client opens: rfc2217://127.0.0.1:PORT of the front.
    std::string Url() const;
    RelaySimulator& Simulator() { return *simulator_; }
    // The settings the simulator's listener has last been given (through ser2net: what ser2net
    // forwarded); the relay's own before any client set them.
    std::optional<ClientLine> NegotiatedLine() const { return simulator_->NegotiatedLine(); }
    // Waits until NegotiatedLine is `line`; false after a bound only a broken machine reaches.
    bool WaitForNegotiatedLine(const ClientLine& line, std::chrono::seconds bound = std::chrono::seconds(20)) const;
    // Where ser2net's configuration and log are.
    const std::filesystem::path& Directory() const { return directory_; }

private:
    bool StartSer2net(std::string& error);

    Options options_;
    std::filesystem::path directory_;
    std::unique_ptr<RelaySimulator> simulator_;
    std::uint16_t ser2netPort_ = 0;
    pid_t ser2net_ = -1;
};

} // namespace kelvo::sim::testing
