// The byte side of an RFC 2217 line, apart from the socket: Telnet (RFC 854) with BINARY and
// SUPPRESS-GO-AHEAD both ways and COM-PORT-OPTION from this side. The server's stream is taken
// apart into the relay's data bytes (0xFF doubled on the wire), option negotiation (answered
// as RFC 1143 has it in short) and the COM-PORT-OPTION replies, in any split across reads.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "telnet_codes.h"

namespace kelvo::link {

class TelnetStream {
public:
    using Bytes = std::span<const std::uint8_t>;

    // Client-to-server commands of COM-PORT-OPTION; the server's replies add 100.
    static constexpr std::uint8_t kSetBaudRate = telnet::kSetBaudRate;
    static constexpr std::uint8_t kSetDataSize = telnet::kSetDataSize;
    static constexpr std::uint8_t kSetParity = telnet::kSetParity;
    static constexpr std::uint8_t kSetStopSize = telnet::kSetStopSize;
    static constexpr std::uint8_t kSetControl = telnet::kSetControl;
    static constexpr std::uint8_t kControlNoFlowControl = telnet::kControlNoFlowControl;

    // A fresh connection: no option agreed, nothing half received.
    void Start();
    // This side's offers on a fresh connection, onto `wire`.
    void Offer(std::vector<std::uint8_t>& wire);
    // A COM-PORT-OPTION command with its value, onto `wire`.
    static void ComPortCommand(std::uint8_t command, Bytes value, std::vector<std::uint8_t>& wire);
    // The relay's bytes as they go on the wire.
    static std::vector<std::uint8_t> Escape(Bytes data);

    // The server's bytes: data to `data`, what this side must answer to `replies`.
    void Unwrap(Bytes received, std::deque<std::uint8_t>& data, std::vector<std::uint8_t>& replies);

    // Whether the server agreed to COM-PORT-OPTION (nothing while it has not said).
    std::optional<bool> ComPortAgreed() const { return comPortAgreed_; }
    // The value the server's reply to `command` carried, once it came.
    const std::optional<std::vector<std::uint8_t>>& Confirmed(std::uint8_t command) const
    {
        return confirmed_[command];
    }

    // Forgets the replies so far, before the settings are asked for again on an open connection.
    void ForgetConfirmations() { confirmed_ = {}; }

private:
    enum class Telnet { Data, Iac, Option, Sub, SubIac };

    void Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& replies);
    void Subnegotiation();

    Telnet state_ = Telnet::Data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;
    std::array<bool, 256> weWill_{};
    std::array<bool, 256> weDo_{};
    std::optional<bool> comPortAgreed_;
    std::array<std::optional<std::vector<std::uint8_t>>, kSetControl + 1> confirmed_{};
};

} // namespace kelvo::link
