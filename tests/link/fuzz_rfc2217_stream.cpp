// libFuzzer target: an RFC 2217 server's bytes, in any split across reads, against the Telnet
// side of the transport. The input writes the server's stream as the protocol has it: data
// (0xFF doubled), option negotiation, subnegotiations (COM-PORT-OPTION replies among them, 0xFF
// doubled inside) and other commands. The model: the data bytes handed on are exactly the
// stream's data, unescaped, in order; nothing of a command or subnegotiation leaks into them;
// each COM-PORT-OPTION reply's value is the one taken; negotiation is answered only with
// well-formed commands, never more of them than the server sent (so two ends never loop).
// Raw bytes at the end of the stream are taken without a crash, whatever they are.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <vector>

#include "telnet_codes.h"
#include "telnet_stream.h"

namespace {

using namespace kelvo::link;
using namespace kelvo::telnet;

constexpr std::size_t kLongestSubnegotiation = 64;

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

void Escaped(std::vector<std::uint8_t>& wire, const std::vector<std::uint8_t>& bytes)
{
    for (const std::uint8_t byte : bytes) {
        wire.push_back(byte);
        if (byte == kIac) {
            wire.push_back(kIac);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input input(data, size);
    TelnetStream telnet;
    telnet.Start();
    std::vector<std::uint8_t> offers;
    if (!input.Empty() && (input.Byte() & 1) != 0) {
        telnet.Offer(offers); // as a fresh connection begins
    }

    std::vector<std::uint8_t> wire;
    std::vector<std::uint8_t> expectedData;
    std::array<std::optional<std::vector<std::uint8_t>>, TelnetStream::kSetControl + 1> expectedConfirmed{};
    std::optional<bool> expectedAgreed;
    std::size_t negotiations = 0;
    bool raw = false;
    while (!input.Empty() && !raw) {
        const std::uint8_t token = input.Byte();
        switch (token % 8) {
        case 0:
        case 1:
        case 2: { // data
            const std::vector<std::uint8_t> bytes = input.Bytes(1 + token / 8 % 16);
            Escaped(wire, bytes);
            expectedData.insert(expectedData.end(), bytes.begin(), bytes.end());
            break;
        }
        case 3: { // WILL, WONT, DO or DONT an option
            const std::uint8_t verb = static_cast<std::uint8_t>(kWill + token / 8 % 4);
            const std::uint8_t option = (token & 0x80) != 0 ? kComPortOption : input.Byte();
            wire.insert(wire.end(), {kIac, verb, option});
            ++negotiations;
            if (option == kComPortOption && (verb == kDo || verb == kDont)) {
                expectedAgreed = verb == kDo;
            }
            break;
        }
        case 4: { // a subnegotiation; a COM-PORT-OPTION reply when the input says so
            std::vector<std::uint8_t> body;
            if ((token & 0x80) != 0) {
                body = {kComPortOption, static_cast<std::uint8_t>(100 + token / 8 % 8)};
            }
            const std::vector<std::uint8_t> rest = input.Bytes(token / 8 % 8 * 2);
            body.insert(body.end(), rest.begin(), rest.end());
            wire.insert(wire.end(), {kIac, kSb});
            Escaped(wire, body);
            wire.insert(wire.end(), {kIac, kSe});
            const std::vector<std::uint8_t> kept(body.begin(),
                                                 body.begin() + static_cast<long>(std::min(body.size(), kLongestSubnegotiation)));
            if (kept.size() >= 2 && kept[0] == kComPortOption && kept[1] > 100 &&
                kept[1] - 100 < static_cast<int>(expectedConfirmed.size())) {
                expectedConfirmed[kept[1] - 100] = std::vector<std::uint8_t>(kept.begin() + 2, kept.end());
            }
            break;
        }
        case 5: // a command without an option: NOP, GA, a stray SE and the like
            wire.insert(wire.end(), {kIac, static_cast<std::uint8_t>(240 + token / 8 % 10)});
            break;
        case 6: // the data byte that needs the escape
            wire.insert(wire.end(), {kIac, kIac});
            expectedData.push_back(kIac);
            break;
        case 7: { // anything at all, to the end
            const std::vector<std::uint8_t> rest = input.Bytes(size);
            wire.insert(wire.end(), rest.begin(), rest.end());
            raw = true;
            break;
        }
        }
    }

    std::deque<std::uint8_t> received;
    std::vector<std::uint8_t> replies;
    for (std::size_t at = 0, cut = 1; at < wire.size(); at += cut) {
        cut = std::min<std::size_t>(wire.size() - at, 1 + (wire[at] * 7u + at) % 13);
        telnet.Unwrap(std::span(wire).subspan(at, cut), received, replies);
    }
    const std::vector<std::uint8_t> got(received.begin(), received.end());
    if (raw) {
        // Everything before the raw tail is data as written; the tail adds at most its own bytes.
        Require(got.size() >= expectedData.size() && got.size() <= wire.size());
        Require(std::equal(expectedData.begin(), expectedData.end(), got.begin()));
    } else {
        Require(got == expectedData);
        for (std::size_t command = 0; command < expectedConfirmed.size(); ++command) {
            Require(telnet.Confirmed(static_cast<std::uint8_t>(command)) == expectedConfirmed[command]);
        }
        Require(telnet.ComPortAgreed() == expectedAgreed);
    }
    // Replies: whole commands, one at most for each negotiation received.
    Require(replies.size() % 3 == 0);
    Require(replies.size() / 3 <= negotiations + (raw ? wire.size() / 3 : 0));
    for (std::size_t i = 0; i < replies.size(); i += 3) {
        Require(replies[i] == kIac && replies[i + 1] >= kWill && replies[i + 1] <= kDont);
    }
    return 0;
}
