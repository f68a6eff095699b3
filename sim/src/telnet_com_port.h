// The server's side of Telnet with the COM Port Control option (RFC 2217), as an Ethernet serial
// server speaks it to a client that sets the line's speed, data size, parity and stop bits.
//
// Options: BINARY, SUPPRESS-GO-AHEAD and COM-PORT-OPTION are agreed to either way (ser2net's
// set; this side never sends a Go-Ahead anyway), every other one refused; a request that would
// not change an option's state is not answered (RFC 1143), so two ends never loop.
// COM-PORT-OPTION commands get the server's reply (the client's command + 100) with the value now
// in force: a setting the line cannot take (mark or space parity, 1.5 stop bits, a speed outside
// 50 to 921600 bit/s, data size outside 5 to 8) leaves it as it was and says so, as the RFC has it;
// a value of 0 asks for the one in force. SET-CONTROL, SET-LINESTATE-MASK, SET-MODEMSTATE-MASK
// and PURGE-DATA are acknowledged with their value; the flow-control suspend and resume
// notices and anything unknown are ignored.
// Data: 0xFF is doubled both ways (IAC IAC). The parser keeps its state between calls, so a
// command split over TCP segments is understood, and bounds a subnegotiation: an overlong one is
// dropped whole, an IAC followed by anything but IAC or SE inside one ends it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "uart_model.h"

namespace kelvo::sim {

class TelnetComPort {
public:
    // Where what the client sent goes, in the order it came.
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void Data(std::uint8_t byte) = 0;                        // for the line
        virtual void Reply(const std::vector<std::uint8_t>& bytes) = 0;   // for the client
        virtual void LineSet(const UartSettings& line) = 0;             // from the next data byte on
        // PURGE-DATA: drop what came from the line for the client, what waits to go onto it, or both.
        virtual void Purge(bool fromLine, bool toLine) = 0;
    };

    // A server's signature, sent to a client that asks for it.
    static constexpr const char* kServerSignature = "Kelvo relay simulator";

    explicit TelnetComPort(const UartSettings& line) { Reset(line); }

    // A new connection on a port set to `line`.
    void Reset(const UartSettings& line);
    void FromClient(std::span<const std::uint8_t> bytes, Sink& sink);
    const UartSettings& Line() const { return line_; }

    // Line bytes as they go to the client.
    static void Escape(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);

private:
    enum class State { Data, Iac, Option, Sub, SubIac };

    void Command(std::uint8_t byte);
    void Negotiate(std::uint8_t verb, std::uint8_t option, Sink& sink);
    void Subnegotiation(Sink& sink);
    void ComPort(std::uint8_t command, std::span<const std::uint8_t> value, Sink& sink);
    void Answer(std::uint8_t command, std::span<const std::uint8_t> value, Sink& sink);

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;
    bool subOverflow_ = false;
    std::array<bool, 256> us_{};  // options this side has agreed to perform
    std::array<bool, 256> him_{}; // options the client performs
    UartSettings line_;
    std::array<std::uint8_t, 5> control_{}; // SET-CONTROL state by group: flow, break, DTR, RTS, inbound flow
};

} // namespace kelvo::sim
