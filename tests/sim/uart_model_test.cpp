// The serial line at the level of its bits: what one UART makes of another's characters.
#include <random>

#include <gtest/gtest.h>

#include "master_line.h"
#include "rtu_frame.h"
#include "uart_model.h"

namespace kelvo::sim {
namespace {

using std::chrono::nanoseconds;
using Bytes = std::vector<std::uint8_t>;

constexpr int kSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr Parity kParities[] = {Parity::None, Parity::Even, Parity::Odd};

Bytes BytesOf(const std::vector<ReceivedCharacter>& received)
{
    Bytes bytes;
    for (const ReceivedCharacter& c : received) bytes.push_back(c.byte);
    return bytes;
}

int Damaged(const std::vector<ReceivedCharacter>& received)
{
    int damaged = 0;
    for (const ReceivedCharacter& c : received) damaged += c.Damaged() ? 1 : 0;
    return damaged;
}

Bytes ReadRequest(std::uint8_t slave, std::uint16_t reg)
{
    Bytes frame = {slave, 0x03, std::uint8_t(reg >> 8), std::uint8_t(reg), 0, 1, 0, 0};
    RestampCrc(frame);
    return frame;
}

std::vector<UartSettings> AllSettings(int dataBits = kRelayDataBits)
{
    std::vector<UartSettings> all;
    for (const int baud : kSpeeds)
        for (const Parity parity : kParities)
            for (const int stopBits : {1, 2}) all.push_back({baud, dataBits, parity, stopBits});
    return all;
}

// Whatever the bytes and however they are spaced, a receiver at the sender's settings gets each
// one unchanged, undamaged, when its character has passed.
TEST(UartModel, MatchedSettingsReproduceAnyBytesExactly)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> idleBits(0, 30);
    for (const int dataBits : {7, 8}) {
        for (const UartSettings& uart : AllSettings(dataBits)) {
            SCOPED_TRACE(Describe(uart));
            const nanoseconds character = CharacterTime(uart);
            for (int round = 0; round < 20; ++round) {
                std::vector<SentCharacter> sent;
                nanoseconds at{12345};
                const int count = 1 + round * 3;
                for (int i = 0; i < count; ++i) {
                    const auto value = static_cast<std::uint8_t>(byte(random) & ((1 << dataBits) - 1));
                    sent.push_back({value, at});
                    // Half the rounds back to back, the others with idle time between characters.
                    at += character + (round % 2 == 0 ? nanoseconds{} : character * idleBits(random) / 11);
                }
                const std::vector<ReceivedCharacter> received = CrossLine(sent, uart, uart);
                ASSERT_EQ(received.size(), sent.size());
                for (std::size_t i = 0; i < sent.size(); ++i) {
                    EXPECT_EQ(received[i].byte, sent[i].byte);
                    EXPECT_FALSE(received[i].Damaged());
                    EXPECT_EQ(received[i].start, sent[i].start);
                    EXPECT_EQ(received[i].end, sent[i].start + character);
                }
            }
        }
    }
}

// Only the first stop bit is checked: a receiver at one stop bit takes a sender's two, and one
// at two takes a sender's one, back to back, at every speed and parity.
TEST(UartModel, StopBitsDoNotMatter)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(256);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(byte(random));
    for (const int baud : kSpeeds) {
        for (const Parity parity : kParities) {
            for (const int senderStops : {1, 2}) {
                const UartSettings sender{baud, kRelayDataBits, parity, senderStops};
                const UartSettings receiver{baud, kRelayDataBits, parity, 3 - senderStops};
                SCOPED_TRACE(Describe(sender) + " to " + Describe(receiver));
                const std::vector<ReceivedCharacter> received = CrossLine(BackToBack(bytes, sender), sender, receiver);
                EXPECT_EQ(BytesOf(received), bytes);
                EXPECT_EQ(Damaged(received), 0);
            }
        }
    }
}

// At another speed a receiver never gets a read request whole and undamaged, whatever the
// parity and stop bits of either end, for every slave address and a spread of registers; it
// gets characters (garbage) from a sender no faster than itself, whose start bits last long
// enough to be seen.
TEST(UartModel, AnotherSpeedNeverYieldsTheRequest)
{
    const std::vector<UartSettings> all = AllSettings();
    for (const UartSettings& sender : all) {
        for (const UartSettings& receiver : all) {
            if (sender.baud == receiver.baud) continue;
            for (int slave = 1; slave <= 247; slave += 13) {
                for (const std::uint16_t reg : {256, 260, 300, 340, 348, 354}) {
                    const Bytes request = ReadRequest(static_cast<std::uint8_t>(slave), reg);
                    const std::vector<ReceivedCharacter> received =
                        CrossLine(BackToBack(request, sender), sender, receiver);
                    ASSERT_FALSE(BytesOf(received) == request && Damaged(received) == 0)
                        << Describe(sender) << " to " << Describe(receiver) << " slave " << slave;
                    if (sender.baud <= receiver.baud) {
                        ASSERT_FALSE(received.empty()) << Describe(sender) << " to " << Describe(receiver);
                    }
                }
            }
        }
    }
}

// One character alone on an idle line at one speed and another parity, as each receiver makes
// it out: 0x01 has one bit set, 0x03 two, so even parity sends 1 and 0 for them, odd parity 0
// and 1.
TEST(UartModel, AnotherParityAsAReceiverSeesIt)
{
    const UartSettings n1{9600, 8, Parity::None, 1}, n2{9600, 8, Parity::None, 2};
    const UartSettings e1{9600, 8, Parity::Even, 1}, o1{9600, 8, Parity::Odd, 1};
    const struct Case {
        const char* what;
        UartSettings sender, receiver;
        std::uint8_t byte;
        bool parityError, framingError;
    } cases[] = {
        // The receiver takes the sender's stop bit for the parity bit, the idle line for its stop.
        {"none to even, odd count", n1, e1, 0x01, false, false},
        {"none to even, even count", n1, e1, 0x03, true, false},
        {"none to odd, odd count", n1, o1, 0x01, true, false},
        {"none to odd, even count", n1, o1, 0x03, false, false},
        // The receiver takes the parity bit for the stop bit.
        {"even to none, parity 1", e1, n1, 0x01, false, false},
        {"even to none, parity 0", e1, n1, 0x03, false, true},
        {"odd to none, parity 0", o1, n1, 0x01, false, true},
        {"odd to none, parity 1", o1, n1, 0x03, false, false},
        // Every character is wrong the other way round.
        {"even to odd", e1, o1, 0x01, true, false},
        {"odd to even", o1, e1, 0x03, true, false},
        // Two stop bits look like a parity bit of 1 and a stop bit.
        {"none, 2 stop bits, to odd", n2, o1, 0x03, false, false},
        {"none, 2 stop bits, to even", n2, e1, 0x03, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<SentCharacter> sent{{c.byte, nanoseconds{0}}};
        const std::vector<ReceivedCharacter> received = CrossLine(sent, c.sender, c.receiver);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].byte, c.byte);
        EXPECT_EQ(received[0].parityError, c.parityError);
        EXPECT_EQ(received[0].framingError, c.framingError);
    }
}

// Back to back, a receiver that expects a parity bit the sender does not send takes the next
// character's start bit for its stop bit (a framing error) and falls out of step. The reverse
// (none from even) damages a character whose parity bit is 0; this request has one.
TEST(UartModel, AnotherParityDamagesARequest)
{
    for (const int baud : {2400, 9600, 19200}) {
        const UartSettings n1{baud, 8, Parity::None, 1}, e1{baud, 8, Parity::Even, 1}, o1{baud, 8, Parity::Odd, 1};
        for (const auto& [sender, receiver] :
             {std::pair{n1, e1}, std::pair{n1, o1}, std::pair{e1, n1}, std::pair{o1, n1}, std::pair{e1, o1}, std::pair{o1, e1}}) {
            SCOPED_TRACE(Describe(sender) + " to " + Describe(receiver));
            const Bytes request = ReadRequest(1, 256);
            const std::vector<ReceivedCharacter> received = CrossLine(BackToBack(request, sender), sender, receiver);
            EXPECT_GT(Damaged(received), 0);
        }
    }
}

// A character much faster than the receiver is over before the receiver checks its start bit:
// a glitch, not a character. Slower ones fall apart into several characters, with a break (all
// bits low, the stop bit too) where the start bit and the low data bits last long enough.
TEST(UartModel, FarFasterIsAGlitchSlowerFallsApart)
{
    const UartSettings fast{19200, 8, Parity::None, 1}, slow{2400, 8, Parity::None, 1};
    EXPECT_TRUE(CrossLine(BackToBack(Bytes{0xFF}, fast), fast, slow).empty());
    const std::vector<ReceivedCharacter> apart = CrossLine(BackToBack(Bytes{0x00}, slow), slow, fast);
    ASSERT_FALSE(apart.empty());
    EXPECT_EQ(apart[0].byte, 0x00);
    EXPECT_TRUE(apart[0].framingError);
}

// A client's settings hold from the byte of its stream they came before, however late the bytes
// are read; settings for bytes the server then dropped take effect where the stream goes on.
TEST(MasterLine, SettingsHoldFromTheirByte)
{
    const UartSettings first{2400, 8, Parity::None, 1}, second{9600, 8, Parity::Even, 1}, third{19200, 7, Parity::Odd, 2};
    MasterLine line(first);
    line.Set(10, second);
    line.Set(20, third);
    EXPECT_EQ(line.Latest(), third);
    EXPECT_EQ(line.At(0), first);
    EXPECT_EQ(line.At(9), first);
    EXPECT_EQ(line.At(10), second);
    EXPECT_EQ(line.At(19), second);
    line.Truncate(15); // bytes 15 to 19 never come: byte 15 is the next one
    EXPECT_EQ(line.At(15), third);
}

} // namespace
} // namespace kelvo::sim
