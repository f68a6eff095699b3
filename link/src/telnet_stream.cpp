/*
 * Telnet framing for an RFC 2217 link, run as a byte-at-a-time state machine so that a command
 * split across reads resumes where the last read stopped. Start clears the per-connection state
 * and comes before Offer, which records its offers in weWill_ and weDo_; Negotiate reads those
 * flags so that it answers only requests that change something. Unwrap sends data bytes out,
 * option verbs to Negotiate and finished subnegotiations to Subnegotiation, which stores
 * COM-PORT-OPTION replies in confirmed_ by command.
 */
#include "telnet_stream.h"

#include "telnet_codes.h"

namespace kelvo::link {

namespace {

using namespace telnet;

// Subnegotiation bytes past this many are dropped, but the block is still followed to its IAC SE,
// so a long or endless block cannot grow sub_ without bound.
constexpr std::size_t kLongestSubnegotiation = 64;

void Command(std::vector<std::uint8_t>& wire, std::uint8_t verb, std::uint8_t option)
{
    wire.insert(wire.end(), {kIac, verb, option});
}

} // namespace

void TelnetStream::Start()
{
    state_ = Telnet::Data;
    sub_.clear();
    weWill_.fill(false);
    weDo_.fill(false);
    comPortAgreed_.reset();
    confirmed_ = {};
}

void TelnetStream::Offer(std::vector<std::uint8_t>& wire)
{
    for (const std::uint8_t option : {kBinary, kSuppressGoAhead}) {
        Command(wire, kWill, option);
        Command(wire, kDo, option);
        // Marked here so that the server's DO or WILL answering this offer counts as agreement and
        // gets no reply, rather than a second offer.
        weWill_[option] = weDo_[option] = true;
    }
    Command(wire, kWill, kComPortOption);
    weWill_[kComPortOption] = true;
}

void TelnetStream::ComPortCommand(std::uint8_t command, Bytes value, std::vector<std::uint8_t>& wire)
{
    wire.insert(wire.end(), {kIac, kSb, kComPortOption, command});
    for (const std::uint8_t byte : value) {
        wire.push_back(byte);
        // A 0xFF in a value is doubled, as in data, or the server would read it as the start of
        // IAC SE.
        if (byte == kIac) {
            wire.push_back(kIac);
        }
    }
    wire.insert(wire.end(), {kIac, kSe});
}

std::vector<std::uint8_t> TelnetStream::Escape(Bytes data)
{
    std::vector<std::uint8_t> wire;
    for (const std::uint8_t byte : data) {
        wire.push_back(byte);
        if (byte == kIac) {
            wire.push_back(kIac);
        }
    }
    return wire;
}

// RFC 1143's rule in short: answer a request only when it changes the option's state, so
// that two ends never loop.
void TelnetStream::Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& replies)
{
    const bool wanted = option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
    switch (verb) {
    case kDo:
        if (option == kComPortOption) {
            comPortAgreed_ = true;
        }
        if (!wanted) {
            Command(replies, kWont, option);
        } else if (!weWill_[option]) {
            weWill_[option] = true;
            Command(replies, kWill, option);
        }
        break;
    case kDont:
        if (option == kComPortOption) {
            comPortAgreed_ = false;
        }
        if (weWill_[option]) {
            weWill_[option] = false;
            Command(replies, kWont, option);
        }
        break;
    case kWill:
        // COM-PORT-OPTION is offered only by this side, so the server offering it is refused with
        // DONT every time.
        if (!wanted || option == kComPortOption) {
            Command(replies, kDont, option); // the server has no options this side uses
        } else if (!weDo_[option]) {
            weDo_[option] = true;
            Command(replies, kDo, option);
        }
        break;
    case kWont:
        if (weDo_[option]) {
            weDo_[option] = false;
            Command(replies, kDont, option);
        }
        break;
    default: break;
    }
}

void TelnetStream::Subnegotiation()
{
    // Only a COM-PORT-OPTION block whose command byte is above kServerReplyOffset is a server
    // reply; a block of fewer than two bytes carries no command.
    if (sub_.size() < 2 || sub_[0] != kComPortOption || sub_[1] <= kServerReplyOffset) {
        return; // line and modem state notices and the like: nothing the link uses
    }
    const std::uint8_t command = static_cast<std::uint8_t>(sub_[1] - kServerReplyOffset);
    // A reply byte of kServerReplyOffset plus kSetParity is filed under kSetParity, holding the
    // bytes after the command; commands past kSetControl are ignored, and a later reply to the
    // same command replaces the earlier one.
    if (command < confirmed_.size()) {
        confirmed_[command] = std::vector<std::uint8_t>(sub_.begin() + 2, sub_.end());
    }
}

void TelnetStream::Unwrap(Bytes received, std::deque<std::uint8_t>& data, std::vector<std::uint8_t>& replies)
{
    for (const std::uint8_t byte : received) {
        switch (state_) {
        case Telnet::Data:
            if (byte == kIac) {
                state_ = Telnet::Iac;
            } else {
                data.push_back(byte);
            }
            break;
        case Telnet::Iac:
            if (byte == kIac) {
                data.push_back(kIac);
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
            Negotiate(verb_, byte, replies);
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
                // Any other byte after IAC inside a subnegotiation ends it without acting on what
                // was gathered.
                if (byte == kSe) {
                    Subnegotiation();
                }
                state_ = Telnet::Data;
            }
            break;
        }
    }
}

} // namespace kelvo::link
