#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "network_transports.h"
#include "telnet_stream.h"

namespace kelvo::link {

namespace {

// Telnet (RFC 854) with BINARY and SUPPRESS-GO-AHEAD both ways, and COM-PORT-OPTION (RFC 2217)
// from this side: speed, data size, parity and stop size of the line the open asked for, set at
// every connect, each confirmed by the server's reply with the value it set.
class Rfc2217Port final : public NetworkPort {
public:
    using NetworkPort::NetworkPort;

private:
    void StartFraming() override { telnet_.Start(); }

    // The value of each setting as the server's reply must carry it.
    std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> Settings() const
    {
        const LineSettings& line = Line();
        const std::uint32_t speed = line.baudRate;
        const std::uint8_t parity = line.parity == Parity::None  ? telnet::kParityNone
                                    : line.parity == Parity::Odd ? telnet::kParityOdd
                                                                 : telnet::kParityEven;
        return {
            {TelnetStream::kSetBaudRate,
             {static_cast<std::uint8_t>(speed >> 24), static_cast<std::uint8_t>(speed >> 16),
              static_cast<std::uint8_t>(speed >> 8), static_cast<std::uint8_t>(speed)}},
            {TelnetStream::kSetDataSize, {line.dataBits}},
            {TelnetStream::kSetParity, {parity}},
            {TelnetStream::kSetStopSize, {line.stopBits}},
        };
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
        telnet_.Offer(replies_);
        if (!Flush(deadline)) {
            return NetworkFailure::ClosedAtOnce;
        }
        NetworkFailure failure = AwaitServer(deadline, [this] { return telnet_.ComPortAgreed().has_value(); });
        if (failure != NetworkFailure::None) {
            return failure;
        }
        if (!*telnet_.ComPortAgreed()) {
            return NetworkFailure::SettingsRefused;
        }
        return SetServerLine(deadline);
    }

    // The line's four settings, each confirmed by the server's reply with the value it set.
    NetworkFailure SetServerLine(Clock::time_point deadline) override
    {
        telnet_.ForgetConfirmations();
        const auto settings = Settings();
        for (const auto& [command, value] : settings) {
            TelnetStream::ComPortCommand(command, value, replies_);
        }
        TelnetStream::ComPortCommand(TelnetStream::kSetControl,
                                     std::array<std::uint8_t, 1>{TelnetStream::kControlNoFlowControl}, replies_);
        if (!Flush(deadline)) {
            return NetworkFailure::ClosedAtOnce;
        }
        const NetworkFailure failure = AwaitServer(deadline, [this, &settings] {
            return std::all_of(settings.begin(), settings.end(),
                               [this](const auto& setting) { return telnet_.Confirmed(setting.first).has_value(); });
        });
        if (failure != NetworkFailure::None) {
            return failure;
        }
        for (const auto& [command, value] : settings) {
            if (*telnet_.Confirmed(command) != value) {
                return NetworkFailure::SettingsRefused;
            }
        }
        return NetworkFailure::None;
    }

    std::vector<std::uint8_t> Wrap(Bytes request) override { return TelnetStream::Escape(request); }
    bool Unwrap(Bytes received) override
    {
        telnet_.Unwrap(received, relayBytes_, replies_);
        return true;
    }

    TelnetStream telnet_;
};

} // namespace

std::unique_ptr<NetworkPort> MakeRfc2217Port(NetworkAddress address)
{
    return std::make_unique<Rfc2217Port>(std::move(address));
}

} // namespace kelvo::link
