/*
 * Implements the server side of Telnet with the COM Port Control option as a byte-driven state
 * machine. FromClient sends plain data bytes to the Sink, passes each option verb to Negotiate,
 * and collects subnegotiations for ComPort. ComPort changes line_ and control_, reports real line
 * changes through Sink::LineSet, and replies through Answer and Sink::Reply. Parser state, the
 * subnegotiation buffer and both sides' option flags persist between calls. Reset starts a
 * connection afresh, and the constructor calls it.
 */
#include "telnet_com_port.h"

#include "telnet_codes.h"

#include <cstring>

namespace kelvo::sim {

namespace {

using namespace telnet;

// Purge values; a setting's value 0 asks for the one in force, which every value
// outside the known ones answers too.
constexpr std::uint8_t kPurgeFromLine = 1, kPurgeToLine = 2, kPurgeBoth = 3;

constexpr int kLowestBaud = 50;
constexpr int kHighestBaud = 921600;
constexpr int kSmallestDataSize = 5;
constexpr int kLargestDataSize = 8;

// Longer than any COM-PORT-OPTION command (a signature may be a line of text).
constexpr std::size_t kLongestSubnegotiation = 256;

// SET-CONTROL: for each group the value that asks for its state, the values that set it, and the
// state of a port as it opens (no flow control, no break, DTR and RTS on).
struct ControlGroup {
    std::uint8_t ask;
    std::vector<std::uint8_t> sets;
    std::uint8_t initial;
};
// Reset and SET-CONTROL index this table by position alongside control_, so it needs exactly one
// entry per control_ slot (five), in the order the header lists them.
const ControlGroup kControlGroups[] = {
    {0, {1, 2, 3, 17, 19}, 1}, // flow control, outbound or both
    {4, {5, 6}, 6},            // BREAK
    {7, {8, 9}, 8},            // DTR
    {10, {11, 12}, 11},        // RTS
    {13, {14, 15, 16, 18}, 14}, // flow control, inbound
};

// Any other option is refused with WONT or DONT.
bool Wanted(std::uint8_t option)
{
    return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}

std::uint8_t ParityCode(Parity parity)
{
    // Any parity other than Even or Odd is reported as none.
    return parity == Parity::Even ? kParityEven : parity == Parity::Odd ? kParityOdd : kParityNone;
}

} // namespace

void TelnetComPort::Reset(const UartSettings& line)
{
    // A half-parsed command and every agreed option from an earlier connection are dropped, so the
    // new client starts from plain data.
    state_ = State::Data;
    sub_.clear();
    subOverflow_ = false;
    us_.fill(false);
    him_.fill(false);
    line_ = line;
    for (std::size_t i = 0; i < control_.size(); ++i) control_[i] = kControlGroups[i].initial;
}

void TelnetComPort::Escape(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out)
{
    for (const std::uint8_t byte : bytes) {
        out.push_back(byte);
        // 0xFF is doubled so the client does not read it as IAC: bytes 41 FF go out as 41 FF FF.
        if (byte == kIac) out.push_back(kIac);
    }
}

void TelnetComPort::FromClient(std::span<const std::uint8_t> bytes, Sink& sink)
{
    for (const std::uint8_t byte : bytes) {
        switch (state_) {
        case State::Data:
            if (byte == kIac) {
                // The IAC is held in state_, so its command byte may arrive in a later call.
                state_ = State::Iac;
            } else {
                sink.Data(byte);
            }
            break;
        case State::Iac:
            if (byte == kIac) {
                sink.Data(kIac);
                state_ = State::Data;
            } else {
                // Command sets state_ itself: Data, Option or Sub.
                Command(byte);
            }
            break;
        case State::Option:
            // verb_ was stored when the previous byte came, possibly in an earlier call.
            Negotiate(verb_, byte, sink);
            state_ = State::Data;
            break;
        case State::Sub:
            if (byte == kIac) {
                state_ = State::SubIac;
            } else if (sub_.size() < kLongestSubnegotiation) {
                sub_.push_back(byte);
            } else {
                // Bytes past the limit are dropped, and the flag makes SE discard the whole
                // command rather than act on a cut-off value.
                subOverflow_ = true;
            }
            break;
        case State::SubIac:
            if (byte == kIac) {
                if (sub_.size() < kLongestSubnegotiation) {
                    sub_.push_back(kIac);
                } else {
                    subOverflow_ = true;
                }
                state_ = State::Sub;
            } else if (byte == kSe) {
                if (!subOverflow_) Subnegotiation(sink);
                state_ = State::Data;
            } else {
                // The partial subnegotiation is abandoned; sub_ is cleared only when a new SB
                // starts one.
                Command(byte); // the subnegotiation was never ended: this command starts afresh
            }
            break;
        }
    }
}

// The byte after an IAC outside a subnegotiation: NOP, Go-Ahead, a stray SE and the like need
// nothing from a serial server.
void TelnetComPort::Command(std::uint8_t byte)
{
    state_ = State::Data;
    // Relies on WILL, WONT, DO and DONT having consecutive codes, as Telnet defines them.
    if (byte >= kWill && byte <= kDont) {
        verb_ = byte;
        state_ = State::Option;
    } else if (byte == kSb) {
        sub_.clear();
        subOverflow_ = false;
        state_ = State::Sub;
    }
}

void TelnetComPort::Negotiate(std::uint8_t verb, std::uint8_t option, Sink& sink)
{
    const auto send = [&sink](std::uint8_t answer, std::uint8_t what) { sink.Reply({kIac, answer, what}); };
    switch (verb) {
    case kDo:
        // An unwanted option is refused each time it is asked for; a wanted one already on gets no
        // answer.
        if (!Wanted(option)) {
            send(kWont, option);
        } else if (!us_[option]) {
            us_[option] = true;
            send(kWill, option);
        }
        break;
    case kDont:
        // DONT and WONT are answered only when they turn an option off, so a refusal never bounces
        // back and forth between the ends.
        if (us_[option]) {
            us_[option] = false;
            send(kWont, option);
        }
        break;
    case kWill:
        if (!Wanted(option)) {
            send(kDont, option);
        } else if (!him_[option]) {
            him_[option] = true;
            send(kDo, option);
        }
        break;
    case kWont:
        if (him_[option]) {
            him_[option] = false;
            send(kDont, option);
        }
        break;
    default: break;
    }
}

void TelnetComPort::Subnegotiation(Sink& sink)
{
    // Subnegotiations for other options, or too short to hold a command, are ignored.
    if (sub_.size() < 2 || sub_[0] != kComPortOption) return;
    ComPort(sub_[1], std::span(sub_).subspan(2), sink);
}

void TelnetComPort::ComPort(std::uint8_t command, std::span<const std::uint8_t> value, Sink& sink)
{
    // The snapshot lets LineSet be called only when a setting really changed, not for a query or a
    // refused value.
    const UartSettings before = line_;
    switch (command) {
    case kSignature:
        // An empty one asks for ours; a client's own needs no answer.
        if (value.empty()) Answer(command, std::span(reinterpret_cast<const std::uint8_t*>(kServerSignature), std::strlen(kServerSignature)), sink);
        return;
    case kSetBaudRate: {
        if (value.size() != 4) return;
        // Big-endian: bytes 00 00 25 80 give 9600. A 0 query falls below kLowestBaud, so the speed
        // is kept and the reply reports it.
        const std::uint32_t baud = std::uint32_t(value[0]) << 24 | std::uint32_t(value[1]) << 16 | std::uint32_t(value[2]) << 8 | value[3];
        if (baud >= kLowestBaud && baud <= kHighestBaud) line_.baud = static_cast<int>(baud);
        const auto now = static_cast<std::uint32_t>(line_.baud);
        const std::uint8_t reply[] = {std::uint8_t(now >> 24), std::uint8_t(now >> 16), std::uint8_t(now >> 8), std::uint8_t(now)};
        // LineSet comes before the reply, so the sink switches the line before the client hears
        // back.
        if (line_ != before) sink.LineSet(line_);
        Answer(command, reply, sink);
        return;
    }
    case kSetDataSize:
        if (value.size() != 1) return;
        // 0 and out-of-range sizes leave dataBits as it was; the reply below states the size in
        // force.
        if (value[0] >= kSmallestDataSize && value[0] <= kLargestDataSize) line_.dataBits = value[0];
        break;
    case kSetParity:
        if (value.size() != 1) return;
        if (value[0] == kParityNone) line_.parity = Parity::None;
        if (value[0] == kParityOdd) line_.parity = Parity::Odd;
        if (value[0] == kParityEven) line_.parity = Parity::Even;
        break;
    case kSetStopSize:
        if (value.size() != 1) return;
        // Only 1 or 2 stop bits are taken; anything else, 0 included, is answered with the current
        // value.
        if (value[0] == 1 || value[0] == 2) line_.stopBits = value[0];
        break;
    case kSetControl:
        if (value.size() != 1) return;
        for (std::size_t group = 0; group < control_.size(); ++group) {
            const ControlGroup& g = kControlGroups[group];
            // A group's ask value returns that group's state: 7 reports DTR, while 9 sets DTR to 9
            // and is echoed. The loop checks every group, so a value matching none is echoed
            // without being stored.
            if (value[0] == g.ask) return Answer(command, std::span(&control_[group], 1), sink);
            for (const std::uint8_t set : g.sets) {
                if (value[0] == set) control_[group] = set;
            }
        }
        return Answer(command, value, sink);
    case kSetLineStateMask:
    case kSetModemStateMask:
        // Mask values are acknowledged but not stored.
        if (value.size() == 1) Answer(command, value, sink);
        return;
    case kPurgeData:
        if (value.size() != 1 || value[0] < kPurgeFromLine || value[0] > kPurgeBoth) return;
        // 1 purges only what came from the line, 2 only what waits to go onto it, and 3 both.
        sink.Purge(value[0] != kPurgeToLine, value[0] != kPurgeFromLine);
        return Answer(command, value, sink);
    default:
        return;
    }
    // Shared tail for data size, parity and stop size: report a real change, then answer with the
    // value now in force.
    if (line_ != before) sink.LineSet(line_);
    const std::uint8_t now = command == kSetDataSize ? static_cast<std::uint8_t>(line_.dataBits)
                             : command == kSetParity ? ParityCode(line_.parity)
                                                     : static_cast<std::uint8_t>(line_.stopBits);
    Answer(command, std::span(&now, 1), sink);
}

void TelnetComPort::Answer(std::uint8_t command, std::span<const std::uint8_t> value, Sink& sink)
{
    // The reply's command is the client's command plus kServerReplyOffset.
    std::vector<std::uint8_t> reply{kIac, kSb, kComPortOption, static_cast<std::uint8_t>(command + kServerReplyOffset)};
    // The value is escaped, since a byte of it such as one in a baud rate may be 0xFF.
    Escape(value, reply);
    reply.insert(reply.end(), {kIac, kSe});
    sink.Reply(reply);
}

} // namespace kelvo::sim
