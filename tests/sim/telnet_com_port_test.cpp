// The server's side of Telnet with the COM Port Control option, fed what clients send: whole,
// split at every byte, and mixed with garbage.
#include <gtest/gtest.h>

#include "telnet_com_port.h"

namespace kelvo::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240, NOP = 241;
constexpr std::uint8_t kBinary = 0, kEcho = 1, kSga = 3, kNaws = 31, kCom = 44;

// What the codec passed on, in order: data for the line, replies, line settings, purges.
struct Recorded : TelnetComPort::Sink {
    Bytes data;
    Bytes replies;
    std::vector<UartSettings> lines;
    std::vector<std::pair<bool, bool>> purges;
    std::vector<std::size_t> lineSetAfterData; // how many data bytes had come when each setting came

    void Data(std::uint8_t byte) override { data.push_back(byte); }
    void Reply(const Bytes& bytes) override { replies.insert(replies.end(), bytes.begin(), bytes.end()); }
    void LineSet(const UartSettings& line) override
    {
        lines.push_back(line);
        lineSetAfterData.push_back(data.size());
    }
    void Purge(bool fromLine, bool toLine) override { purges.emplace_back(fromLine, toLine); }
};

Bytes Sub(std::uint8_t command, Bytes value)
{
    Bytes out{IAC, SB, kCom, command};
    TelnetComPort::Escape(value, out);
    out.insert(out.end(), {IAC, SE});
    return out;
}

Bytes Baud(std::uint32_t baud)
{
    return {std::uint8_t(baud >> 24), std::uint8_t(baud >> 16), std::uint8_t(baud >> 8), std::uint8_t(baud)};
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

const UartSettings kPortDefault{2400, 8, Parity::None, 1};

// Fed whole and fed one byte at a time, the same things come out.
Recorded Feed(const Bytes& input, bool byteByByte)
{
    TelnetComPort telnet(kPortDefault);
    Recorded sink;
    if (byteByByte) {
        for (const std::uint8_t byte : input) telnet.FromClient(std::span(&byte, 1), sink);
    } else {
        telnet.FromClient(input, sink);
    }
    return sink;
}

TEST(TelnetComPort, AgreesToItsOptionsAndRefusesOthersOnce)
{
    const Bytes input = Join({{IAC, WILL, kCom, IAC, WILL, kBinary, IAC, DO, kBinary, IAC, WILL, kSga, IAC, DO, kSga},
                              {IAC, DO, kEcho, IAC, WILL, kNaws},
                              // Asked again: already so, no answer; then switched off.
                              {IAC, WILL, kCom, IAC, DO, kBinary, IAC, WONT, kSga, IAC, DONT, kSga, IAC, DONT, kEcho},
                              {IAC, DO, kCom}});
    const Bytes expected = {IAC, DO, kCom, IAC, DO, kBinary, IAC, WILL, kBinary, IAC, DO, kSga, IAC, WILL, kSga,
                            IAC, WONT, kEcho, IAC, DONT, kNaws, IAC, DONT, kSga, IAC, WONT, kSga, IAC, WILL, kCom};
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "byte by byte" : "whole");
        const Recorded got = Feed(input, split);
        EXPECT_EQ(got.replies, expected);
        EXPECT_TRUE(got.data.empty());
    }
}

// Each setting is answered with the server's code (the client's + 100) and the value in force:
// the one asked for when the line can take it, the one before when it cannot; 0 asks.
TEST(TelnetComPort, AnswersEachSettingWithTheValueInForce)
{
    const struct Case {
        const char* what;
        Bytes command;
        Bytes reply;
        UartSettings line; // in force afterwards
    } cases[] = {
        {"speed", Sub(1, Baud(9600)), Sub(101, Baud(9600)), {9600, 8, Parity::None, 1}},
        {"speed with 0xFF in it", Sub(1, Baud(0x0001'C2FF)), Sub(101, Baud(0x0001'C2FF)), {115455, 8, Parity::None, 1}},
        {"speed asked", Sub(1, Baud(0)), Sub(101, Baud(2400)), kPortDefault},
        {"speed too high", Sub(1, Baud(4'000'000)), Sub(101, Baud(2400)), kPortDefault},
        {"data size 7", Sub(2, {7}), Sub(102, {7}), {2400, 7, Parity::None, 1}},
        {"data size 9", Sub(2, {9}), Sub(102, {8}), kPortDefault},
        {"parity odd", Sub(3, {2}), Sub(103, {2}), {2400, 8, Parity::Odd, 1}},
        {"parity even", Sub(3, {3}), Sub(103, {3}), {2400, 8, Parity::Even, 1}},
        {"parity mark", Sub(3, {4}), Sub(103, {1}), kPortDefault},
        {"parity asked", Sub(3, {0}), Sub(103, {1}), kPortDefault},
        {"two stop bits", Sub(4, {2}), Sub(104, {2}), {2400, 8, Parity::None, 2}},
        {"one and a half stop bits", Sub(4, {3}), Sub(104, {1}), kPortDefault},
        {"no flow control", Sub(5, {1}), Sub(105, {1}), kPortDefault},
        {"DTR off", Sub(5, {9}), Sub(105, {9}), kPortDefault},
        {"DTR asked", Sub(5, {7}), Sub(105, {8}), kPortDefault},
        {"BREAK asked", Sub(5, {4}), Sub(105, {6}), kPortDefault},
        {"line state mask", Sub(10, {0x10}), Sub(110, {0x10}), kPortDefault},
        {"modem state mask", Sub(11, {0xFF}), Sub(111, {0xFF}), kPortDefault},
        {"purge", Sub(12, {3}), Sub(112, {3}), kPortDefault},
        {"signature asked", Sub(0, {}), Sub(100, Bytes(TelnetComPort::kServerSignature,
                                                       TelnetComPort::kServerSignature + 21)), kPortDefault},
        {"client's signature", Sub(0, {'p', 'y'}), {}, kPortDefault},
        {"flow control suspend", Sub(8, {}), {}, kPortDefault},
        {"unknown command", Sub(77, {1}), {}, kPortDefault},
        {"speed of 3 bytes", Sub(1, {0, 0x25, 0x80}), {}, kPortDefault},
        {"another option's", {IAC, SB, kNaws, 0, 80, 0, 24, IAC, SE}, {}, kPortDefault},
    };
    for (const Case& c : cases) {
        for (const bool split : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (split ? ", byte by byte" : ""));
            TelnetComPort telnet(kPortDefault);
            Recorded sink;
            if (split) {
                for (const std::uint8_t byte : c.command) telnet.FromClient(std::span(&byte, 1), sink);
            } else {
                telnet.FromClient(c.command, sink);
            }
            EXPECT_EQ(sink.replies, c.reply);
            EXPECT_EQ(telnet.Line(), c.line);
            EXPECT_EQ(sink.lines.size(), c.line == kPortDefault ? 0u : 1u);
        }
    }
}

// Data between commands reaches the line in order, 0xFF once for IAC IAC, and each setting
// takes effect exactly between the data bytes it came between.
TEST(TelnetComPort, DataAndSettingsKeepTheirOrder)
{
    const Bytes input = Join({{0x01, 0x03, IAC, IAC, 0x7F}, Sub(1, Baud(9600)), {IAC, NOP, 0x10}, Sub(3, {3}), {IAC, IAC}});
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "byte by byte" : "whole");
        const Recorded got = Feed(input, split);
        EXPECT_EQ(got.data, (Bytes{0x01, 0x03, 0xFF, 0x7F, 0x10, 0xFF}));
        ASSERT_EQ(got.lines.size(), 2u);
        EXPECT_EQ(got.lineSetAfterData, (std::vector<std::size_t>{4, 5}));
        EXPECT_EQ(got.lines[1], (UartSettings{9600, 8, Parity::Even, 1}));
    }
}

// Garbage neither stops the parser nor reaches the line as commands: a subnegotiation never
// ended is cut by the next command, an overlong one is dropped whole, stray SE and unknown
// commands are ignored; what follows is understood.
TEST(TelnetComPort, GarbageLeavesTheParserReady)
{
    const Bytes unended = {IAC, SB, kCom, 1, 0, 0}; // cut by the IAC WILL below
    Bytes overlong = {IAC, SB, kCom, 0};
    overlong.insert(overlong.end(), 1000, 'x');
    overlong.insert(overlong.end(), {IAC, SE});
    const Bytes input = Join({unended, {IAC, WILL, kCom}, overlong, {IAC, SE, IAC, 0x42, 0x55}, Sub(4, {2}), {0x66}});
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "byte by byte" : "whole");
        const Recorded got = Feed(input, split);
        EXPECT_EQ(got.replies, Join({{IAC, DO, kCom}, Sub(104, {2})}));
        EXPECT_EQ(got.data, (Bytes{0x55, 0x66}));
    }
}

TEST(TelnetComPort, PurgeNamesTheBuffers)
{
    const Recorded got = Feed(Join({Sub(12, {1}), Sub(12, {2}), Sub(12, {3}), Sub(12, {4})}), false);
    EXPECT_EQ(got.purges, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}, {true, true}}));
}

TEST(TelnetComPort, EscapeDoublesIac)
{
    Bytes out;
    TelnetComPort::Escape(Bytes{0x01, 0xFF, 0xFF, 0x02}, out);
    EXPECT_EQ(out, (Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}));
}

} // namespace
} // namespace kelvo::sim
