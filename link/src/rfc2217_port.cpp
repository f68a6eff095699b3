#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "network_transports.h"

namespace kelvo::link {

namespace {

// Telnet (RFC 854) with BINARY and SUPPRESS-GO-AHEAD both ways, and COM-PORT-OPTION (RFC 2217)
// from this side: speed, data size, parity and stop size of the line the open asked for, set at
// every connect, each confirmed by the server's reply with the value it set.
class Rfc2217Port final : public NetworkPort {
public:
    using NetworkPort::NetworkPort;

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
        const LineSettings& line = Line();
        const std::uint32_t speed = line.baudRate;
        const std::uint8_t parity = line.parity == Parity::None ? 1 : line.parity == Parity::Odd ? 2 : 3;
        return {
            {kSetBaudRate,
             {static_cast<std::uint8_t>(speed >> 24), static_cast<std::uint8_t>(speed >> 16),
              static_cast<std::uint8_t>(speed >> 8), static_cast<std::uint8_t>(speed)}},
            {kSetDataSize, {line.dataBits}},
            {kSetParity, {parity}},
            {kSetStopSize, {line.stopBits}},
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
        return SetServerLine(deadline);
    }

    // The line's four settings, each confirmed by the server's reply with the value it set.
    NetworkFailure SetServerLine(Clock::time_point deadline) override
    {
        confirmed_ = {};
        const auto settings = Settings();
        for (const auto& [command, value] : settings) {
            ComPortCommand(command, value);
        }
        ComPortCommand(kSetControl, std::array<std::uint8_t, 1>{kControlNoFlowControl});
        if (!Flush(deadline)) {
            return NetworkFailure::ClosedAtOnce;
        }
        const NetworkFailure failure = AwaitServer(deadline, [this, &settings] {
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

    Telnet state_ = Telnet::Data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;
    std::array<bool, 256> weWill_{};
    std::array<bool, 256> weDo_{};
    std::optional<bool> comPortAgreed_;
    std::array<std::optional<std::vector<std::uint8_t>>, kSetControl + 1> confirmed_{};
};

} // namespace

std::unique_ptr<NetworkPort> MakeRfc2217Port(NetworkAddress address)
{
    return std::make_unique<Rfc2217Port>(std::move(address));
}

} // namespace kelvo::link
