// The index table of the line settings, the quiet gap of the read rule, and the termios the
// POSIX port asks for.
#include <gtest/gtest.h>

#include "line_settings.h"
#include "serial_port_posix.h"

namespace kelvo::link {
namespace {

using namespace std::chrono_literals;

struct IndexCase {
    int baud, data, stop, parity;
    LineSettings expected;
};

// Each case pairs the four list positions passed to LineSettingsFromIndexes with the settings they
// must give. The baud index picks 2400, 4800, 9600 or 19200 for 0 to 3, and any other value gives
// 9600. Parity 1 is even, 2 is odd, and any other value is none.
TEST(LineSettings, FromTheListPositions)
{
    // Stop index 0 alone gives one stop bit; 1, 3 and -1 all give two. The data index is ignored,
    // so negative and large values also give 8 bits.
    const IndexCase cases[] = {
        {0, 0, 0, 0, {2400, 8, 1, Parity::None}},
        {1, 0, 0, 1, {4800, 8, 1, Parity::Even}},
        {2, 0, 1, 2, {9600, 8, 2, Parity::Odd}},
        {3, 0, 0, 0, {19200, 8, 1, Parity::None}},
        {7, 0, 0, 0, {9600, 8, 1, Parity::None}},     // baud 7 -> 9600
        {-1, 0, 0, 0, {9600, 8, 1, Parity::None}},
        {4, 0, 0, 5, {9600, 8, 1, Parity::None}},     // parity 5 -> none
        {0, 0, 0, -1, {2400, 8, 1, Parity::None}},
        {0, 0, 3, 0, {2400, 8, 2, Parity::None}},     // stop 3 -> 2 stop bits
        {0, 0, -1, 0, {2400, 8, 2, Parity::None}},
        {0, 5, 0, 0, {2400, 8, 1, Parity::None}},     // data bits: always 8
        {0, -3, 0, 0, {2400, 8, 1, Parity::None}},
    };
    for (const IndexCase& c : cases) {
        // Prints the four indexes with each failure, so a failed row in the table can be found.
        SCOPED_TRACE(testing::Message() << c.baud << "/" << c.data << "/" << c.stop << "/" << c.parity);
        EXPECT_EQ(LineSettingsFromIndexes(c.baud, c.data, c.stop, c.parity), c.expected);
    }
}

TEST(LineSettings, BitsPerCharacter)
{
    // The three counts fit one start bit, eight data bits, an optional parity bit and one or two
    // stop bits: 1+8+0+1=10, 1+8+1+1=11, 1+8+1+2=12.
    EXPECT_EQ(BitsPerCharacter({9600, 8, 1, Parity::None}), 10u);
    EXPECT_EQ(BitsPerCharacter({9600, 8, 1, Parity::Even}), 11u);
    EXPECT_EQ(BitsPerCharacter({9600, 8, 2, Parity::Odd}), 12u);
}

TEST(LineSettings, QuietGapIsThreeAndAHalfCharacters)
{
    // 3.5 characters of 10 bits is 35 bits; 35/2400 s = 14583333.3 ns, rounded up to the next
    // whole nanosecond.
    EXPECT_EQ(QuietGap({2400, 8, 1, Parity::None}), 14583334ns);  // 35 bits / 2400, rounded up
    // With even parity and two stop bits a character is 12 bits, so 3.5 x 12 = 42 bits; 42/2400 s
    // is exactly 17.5 ms.
    EXPECT_EQ(QuietGap({2400, 8, 2, Parity::Even}), 17500000ns);
    // 35/9600 s = 3645833.3 ns, rounded up.
    EXPECT_EQ(QuietGap({9600, 8, 1, Parity::None}), 3645834ns);
    // 35/19200 s = 1822916.7 ns, rounded up.
    EXPECT_EQ(QuietGap({19200, 8, 1, Parity::None}), 1822917ns);
}

TEST(LineSettings, QuietGapNeverBelowOneMillisecond)
{
    // 35/115200 s is about 0.304 ms, which is under the floor, so the result is raised to 1 ms.
    EXPECT_EQ(QuietGap({115200, 8, 1, Parity::None}), 1ms);
    // A zero baud rate gives the floor of 1 ms as well.
    EXPECT_EQ(QuietGap({0, 8, 1, Parity::None}), 1ms);
}

TEST(PosixLineSettings, RawEightBitsNoFlowControl)
{
    // Starts from a termios that has canonical input, echo, software and hardware flow control, 7
    // bits and HUPCL, so every expected change must come from ApplyLineSettings.
    termios settings{};
    settings.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    settings.c_iflag = ICRNL | IXON | IXOFF | INPCK;
    settings.c_oflag = OPOST;
    settings.c_cflag = CS7 | CRTSCTS | HUPCL;
    ASSERT_TRUE(posix::ApplyLineSettings(settings, {19200, 8, 2, Parity::Odd}));
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | PARODD | CSTOPB | CLOCAL | CREAD | CRTSCTS),
              static_cast<tcflag_t>(PARENB | PARODD | CSTOPB | CLOCAL | CREAD));
    // HUPCL is outside the set of flags the port writes, so it must survive; this shows the
    // function edits the termios it is given and does not rebuild it.
    EXPECT_NE(settings.c_cflag & HUPCL, 0u) << "fields the port does not set stay as read";
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // IXANY is checked even though it was never set, so it may never be switched on.
    EXPECT_EQ(settings.c_iflag & (ICRNL | IXON | IXOFF | IXANY | INPCK), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    // Both directions must carry the requested speed, not only the output.
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B19200));
    EXPECT_EQ(cfgetispeed(&settings), static_cast<speed_t>(B19200));
}

TEST(PosixLineSettings, ParityBits)
{
    termios none{}, even{}, odd{};
    ASSERT_TRUE(posix::ApplyLineSettings(none, {2400, 8, 1, Parity::None}));
    ASSERT_TRUE(posix::ApplyLineSettings(even, {2400, 8, 1, Parity::Even}));
    ASSERT_TRUE(posix::ApplyLineSettings(odd, {2400, 8, 1, Parity::Odd}));
    // Parity none with one stop bit leaves PARENB, PARODD and CSTOPB all clear.
    EXPECT_EQ(none.c_cflag & (PARENB | PARODD | CSTOPB), 0u);
    EXPECT_EQ(even.c_cflag & (PARENB | PARODD), static_cast<tcflag_t>(PARENB));
    EXPECT_EQ(odd.c_cflag & (PARENB | PARODD), static_cast<tcflag_t>(PARENB | PARODD));
}

TEST(PosixLineSettings, UnknownSpeedRefused)
{
    termios settings{};
    // 1234 has no Bxxx constant, so the call must return false.
    EXPECT_FALSE(posix::ApplyLineSettings(settings, {1234, 8, 1, Parity::None}));
}

TEST(PosixLineSettings, ReadBackComparison)
{
    termios wanted{};
    ASSERT_TRUE(posix::ApplyLineSettings(wanted, {9600, 8, 1, Parity::Even}));
    // A termios compared with itself counts as taken effect, whatever the tolerance flag is.
    EXPECT_TRUE(posix::LineSettingsTookEffect(wanted, wanted, false));

    // Only PARENB is cleared here. The third argument decides whether that loss is forgiven.
    termios noParity = wanted; // what a pty's driver makes of it
    noParity.c_cflag &= ~static_cast<tcflag_t>(PARENB);
    EXPECT_FALSE(posix::LineSettingsTookEffect(wanted, noParity, false));
    EXPECT_TRUE(posix::LineSettingsTookEffect(wanted, noParity, true));

    termios slower = wanted;
    // Tolerating parity does not tolerate a different speed, a different stop-bit setting or a
    // change back to canonical mode.
    cfsetospeed(&slower, B4800);
    EXPECT_FALSE(posix::LineSettingsTookEffect(wanted, slower, true));
    termios oneStop = wanted;
    oneStop.c_cflag |= CSTOPB;
    EXPECT_FALSE(posix::LineSettingsTookEffect(wanted, oneStop, true));
    termios cooked = wanted;
    cooked.c_lflag |= ICANON;
    EXPECT_FALSE(posix::LineSettingsTookEffect(wanted, cooked, true));
}

} // namespace
} // namespace kelvo::link
