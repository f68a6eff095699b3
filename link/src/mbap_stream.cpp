#include "mbap_stream.h"

#include "modbus_crc.h"
#include "modbus_frame.h"

namespace kelvo::link {

namespace {

constexpr std::uint8_t kGatewayPathUnavailable = 0x0A;
constexpr std::uint8_t kGatewayTargetFailedToRespond = 0x0B;

// A gateway's own word that the relay did not answer: no answer, as on a serial line.
bool GatewayFoundNoRelay(std::span<const std::uint8_t> pdu)
{
    return pdu.size() == 2 && (pdu[0] & kExceptionFlag) != 0 &&
           (pdu[1] == kGatewayPathUnavailable || pdu[1] == kGatewayTargetFailedToRespond);
}

} // namespace

void MbapStream::Start()
{
    received_.clear();
    answered_ = true; // nothing asked on this connection yet
}

std::vector<std::uint8_t> MbapStream::Wrap(Bytes request)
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

bool MbapStream::Unwrap(Bytes bytes, std::deque<std::uint8_t>& relay)
{
    received_.insert(received_.end(), bytes.begin(), bytes.end());
    while (received_.size() >= kHeaderSize) {
        const unsigned int transaction = received_[0] * 256u + received_[1];
        const unsigned int protocol = received_[2] * 256u + received_[3];
        const std::size_t length = received_[4] * 256u + received_[5];
        if (protocol != 0 || length < 2 || length > kLongestLength) {
            // Handed on as they came, the bytes could read as an answer: an RTU answer where a
            // header belongs, or the rest of an answer already handed on. So after the answer
            // they are dropped, and before it they go behind a byte that is neither the unit
            // nor a transceiver's turnaround, which the answer checks only ever count damaged.
            if (!answered_) {
                answered_ = true;
                relay.push_back(unit_ == 0xFF ? 0xFE : 0xFF);
                relay.insert(relay.end(), received_.begin(), received_.end());
            }
            received_.clear();
            return false;
        }
        if (received_.size() < kHeaderSize - 1 + length) {
            break;
        }
        const std::uint8_t unit = received_[6];
        const std::vector<std::uint8_t> pdu(received_.begin() + kHeaderSize,
                                            received_.begin() + 6 + static_cast<long>(length));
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
        relay.insert(relay.end(), frame.begin(), frame.end());
    }
    return true;
}

} // namespace kelvo::link
