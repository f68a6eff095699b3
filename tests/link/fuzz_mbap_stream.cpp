// libFuzzer target: a Modbus TCP gateway's bytes, in any split across reads, against the
// transport's framing. A model reads the same stream whole, by the rule: MBAP frames one after
// another; the answer to a request is the first frame with its transaction identifier and its
// unit, translated into the RTU frame the relay would have sent (none for a gateway's "no
// relay" exception); once a header cannot be an MBAP header the stream is lost for that
// request, and what arrived goes on only when no answer did, behind a byte that no answer of the
// unit begins with. What the transport hands on must be the model's; above all, never a value
// from another transaction, or from none.
//
// Input: a list of requests, each a control byte (slave, read or write) and the gateway's
// stream for it as frames (transaction chosen from this request's, the last one's or any, unit,
// protocol, length and PDU from the input) or as raw bytes, cut into reads at points the input
// chooses.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <vector>

#include "mbap_stream.h"
#include "modbus_crc.h"
#include "modbus_frame.h"

namespace {

using namespace kelvo::link;

// A broken property names its line before the abort that libFuzzer reports.
void Require(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "%s:%d: the property does not hold\n", __FILE__, line);
        std::abort();
    }
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::vector<std::uint8_t> Bytes(std::size_t count)
    {
        count = std::min(count, size_ - std::min(at_, size_));
        std::vector<std::uint8_t> bytes(data_ + at_, data_ + at_ + count);
        at_ += count;
        return bytes;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct Expected {
    std::vector<std::uint8_t> answer; // the RTU frame taken, if any
    bool answered = false;            // the request's frame came (a gateway's "no relay" too)
    bool lost = false;                // the stream could not be framed
    bool inStep = true;               // nothing half received at the end
};

// The rule, over the whole stream at once.
Expected Model(const std::vector<std::uint8_t>& stream, std::uint16_t transaction, std::uint8_t unit)
{
    Expected expected;
    bool answered = false;
    std::size_t at = 0;
    while (stream.size() - at >= MbapStream::kHeaderSize) {
        const std::size_t length = stream[at + 4] * 256u + stream[at + 5];
        if (stream[at + 2] != 0 || stream[at + 3] != 0 || length < 2 || length > MbapStream::kLongestLength) {
            expected.lost = true;
            return expected;
        }
        if (stream.size() - at < 6 + length) {
            break;
        }
        const unsigned int id = stream[at] * 256u + stream[at + 1];
        const std::uint8_t frameUnit = stream[at + 6];
        const std::vector<std::uint8_t> pdu(stream.begin() + static_cast<long>(at) + 7,
                                            stream.begin() + static_cast<long>(at + 6 + length));
        at += 6 + length;
        if (id != transaction || frameUnit != unit || answered) {
            continue;
        }
        answered = true;
        expected.answered = true;
        const bool noRelay = pdu.size() == 2 && (pdu[0] & 0x80) != 0 && (pdu[1] == 0x0A || pdu[1] == 0x0B);
        if (!noRelay) {
            expected.answer = {unit};
            expected.answer.insert(expected.answer.end(), pdu.begin(), pdu.end());
            const std::uint16_t crc = ModbusCrc(expected.answer);
            expected.answer.push_back(static_cast<std::uint8_t>(crc & 0xFF));
            expected.answer.push_back(static_cast<std::uint8_t>(crc >> 8));
        }
    }
    expected.inStep = at == stream.size();
    return expected;
}

std::vector<std::uint8_t> Frame(Input& input, std::uint16_t transaction, std::uint16_t lastTransaction,
                                std::uint8_t unit)
{
    const std::uint8_t shape = input.Byte();
    std::uint16_t id = (shape & 3) == 0 ? lastTransaction : transaction;
    if ((shape & 3) == 3) {
        id = static_cast<std::uint16_t>(input.Byte() * 256 + input.Byte());
    }
    const std::uint8_t frameUnit = (shape & 4) != 0 ? input.Byte() : unit;
    std::vector<std::uint8_t> pdu = input.Bytes(input.Byte() % 12);
    std::size_t length = pdu.size() + 1;
    std::uint16_t protocol = 0;
    if ((shape & 0x18) == 0x18) {
        protocol = static_cast<std::uint16_t>(input.Byte() * 256 + input.Byte());
    }
    if ((shape & 0x60) == 0x60) {
        length = static_cast<std::size_t>(input.Byte() * 256 + input.Byte());
    }
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(id >> 8),
                                    static_cast<std::uint8_t>(id),
                                    static_cast<std::uint8_t>(protocol >> 8),
                                    static_cast<std::uint8_t>(protocol),
                                    static_cast<std::uint8_t>(length >> 8),
                                    static_cast<std::uint8_t>(length),
                                    frameUnit};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return frame;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input input(data, size);
    MbapStream stream;
    stream.Start();
    bool connected = true;
    std::uint16_t transaction = 0;
    std::uint16_t lastTransaction = 0;
    while (!input.Empty()) {
        // Before every request, as the port does: a stream out of step is a new connection.
        const std::uint8_t control = input.Byte();
        if (!connected) {
            stream.Start();
        }
        const std::uint8_t slave = static_cast<std::uint8_t>(1 + (control >> 3) % 247);
        std::array<std::uint8_t, kRequestSize> request{};
        const bool read = (control & 1) == 0;
        if (read) {
            BuildReadRequest(request, slave, 256 + (control >> 1) % 4);
        } else {
            BuildWriteRequest(request, slave, 302, 40);
        }
        lastTransaction = transaction;
        ++transaction;
        const std::vector<std::uint8_t> wire = stream.Wrap(request);
        Require(wire.size() == 7 + kRequestSize - 3);
        Require(wire[0] * 256u + wire[1] == transaction && wire[2] == 0 && wire[3] == 0);
        Require(wire[4] * 256u + wire[5] == kRequestSize - 2 && wire[6] == slave);
        Require(std::equal(wire.begin() + 7, wire.end(), request.begin() + 1));

        // The gateway's stream for this request.
        std::vector<std::uint8_t> bytes;
        const std::size_t frames = (control & 6) >> 1;
        for (std::size_t i = 0; i < frames && !input.Empty(); ++i) {
            const std::vector<std::uint8_t> frame = Frame(input, transaction, lastTransaction, slave);
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
        if ((control & 0x80) != 0) {
            const std::vector<std::uint8_t> raw = input.Bytes(input.Byte() % 24);
            bytes.insert(bytes.end(), raw.begin(), raw.end());
        }

        // Cut into reads.
        std::deque<std::uint8_t> relay;
        bool inStep = true;
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1 + input.Byte() % 16);
            inStep = stream.Unwrap(std::span(bytes).subspan(at, piece), relay) && inStep;
            at += piece;
        }
        const Expected expected = Model(bytes, transaction, slave);
        const std::vector<std::uint8_t> handed(relay.begin(), relay.end());
        Require(inStep == !expected.lost);
        if (!expected.lost) {
            Require(handed == expected.answer);
            Require(stream.InStep() == expected.inStep);
        } else if (expected.answered) {
            // A lost stream adds nothing to the answer taken before it.
            Require(handed == expected.answer);
        } else {
            // Before an answer, what arrived goes on behind a byte no answer of the unit begins
            // with (not the unit, not a turnaround's 0x00).
            Require(!handed.empty() && handed[0] != slave && handed[0] != 0x00);
        }
        // Never a value from another transaction: whatever the answer checks take from the bytes
        // handed on, as the transaction looks at them (a transceiver's 0x00 turnaround in front
        // and behind, an echo of the request in front), is the model's answer.
        const auto checkAnswer = [read, slave](std::span<const std::uint8_t> answer) {
            return read ? CheckReadAnswer(answer, slave) : CheckWriteAnswer(answer, slave);
        };
        std::span<const std::uint8_t> taken(handed);
        const auto dropTurnaround = [&taken] {
            while (!taken.empty() && taken.front() == 0x00) {
                taken = taken.subspan(1);
            }
        };
        dropTurnaround();
        if (taken.size() >= kRequestSize && std::equal(request.begin(), request.end(), taken.begin())) {
            taken = taken.subspan(kRequestSize);
            dropTurnaround();
        }
        for (std::size_t length = taken.size();; --length) {
            const AnswerCheck check = checkAnswer(taken.first(length));
            if (check.Completed()) {
                Require(!expected.answer.empty());
                const AnswerCheck model = checkAnswer(expected.answer);
                Require(model.verdict == check.verdict && model.value == check.value &&
                        model.exceptionCode == check.exceptionCode);
                break;
            }
            if (length == 0 || taken[length - 1] != 0x00) {
                break;
            }
        }
        connected = !expected.lost && stream.InStep();
    }
    return 0;
}
