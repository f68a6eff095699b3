#include <vector>

#include "modbus_crc.h"
#include "modbus_frame.h"
#include "network_transports.h"

namespace kelvo::link {

namespace {

// Each request goes out with a transaction identifier of its own and the relay's
// bus address as the unit; only the one answer with both comes back, as an RTU frame.
class ModbusTcpPort final : public NetworkPort {
public:
    using NetworkPort::NetworkPort;

    PortNature Nature() const override
    {
        return {.characterTiming = false, .answersNamed = true, .lineSettings = false};
    }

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

} // namespace

std::unique_ptr<NetworkPort> MakeModbusTcpPort(NetworkAddress address)
{
    return std::make_unique<ModbusTcpPort>(std::move(address));
}

} // namespace kelvo::link
