// Reads, writes, device exceptions, line settings and slave addresses: the real link library
// on a pseudo-terminal against the relay simulator, checked on both ends of the line.
#include <algorithm>
#include "link_relay_fixture.h"

#include <KelvoLink.h>

#include "relay_register.h"

namespace kelvo::e2e {
namespace {

using sim::Outcome;
using sim::Parity;

// Each test opens the port itself, so a test that restarts the relay can open it at the new
// settings.
class LinkRelay : public LinkRelayTest {};

TEST_F(LinkRelay, ReadsEveryRegisterAsTheRelayHoldsIt)
{
    ASSERT_EQ(Open(19200), 0);
    // Sensor 2 at -40 is held as its 16-bit two's complement, 0xFFD8 (65496), which the last check
    // reads back.
    Relay().Model().SetTemperature(2, -40);
    for (const std::uint16_t reg : kAllRelayRegisters) {
        const Read read = ReadRegister(reg);
        EXPECT_EQ(read.result, 1) << "register " << reg;
        EXPECT_EQ(read.value, Relay().Model().Get(reg)) << "register " << reg;
    }
    const auto records = Relay().Log().Records();
    // One record per read means the library neither retried nor sent any extra request.
    ASSERT_EQ(records.size(), kAllRelayRegisters.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].function, 3);
        EXPECT_EQ(records[i].reg, kAllRelayRegisters[i]);
        EXPECT_EQ(records[i].word, 1) << "quantity";
        EXPECT_EQ(records[i].outcome, Outcome::Answered);
    }
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(ReadRegister(SensorTempRegister(2)).value, 0xFFD8);
}

TEST_F(LinkRelay, WritesReachTheRelayAsTheirLow16Bits)
{
    struct Case {
        int reg;
        int value;
        std::uint16_t onWire;
    };
    // Only the low 16 bits go on the wire: 70000 is 0x11170, so 0x1170 = 4464 is sent; 0x10002
    // becomes 2; -5 becomes 0xFFFB.
    const Case cases[] = {
        {SensorMaxTempRegister(1), -40, 0xFFD8},
        {Address(RelayRegister::RelayDelay), 70000, 4464},
        {Address(RelayRegister::TripOnTemp), 95, 95},
        {Address(RelayRegister::AlarmDiff), -5, 0xFFFB},
        {Address(RelayRegister::VentMode), 0x10002, 2},
    };
    ASSERT_EQ(Open(19200), 0);
    for (const Case& c : cases) {
        EXPECT_EQ(fnFunction06(kRelayAddress, c.reg, c.value), 1) << "register " << c.reg;
        EXPECT_EQ(Relay().Model().Get(static_cast<std::uint16_t>(c.reg)), c.onWire) << "register " << c.reg;
        // The first write on a line not yet known is followed by one read of its register (the
        // link learns whether the line echoes); the write is the last function 6 on the line.
        const auto records = Relay().Log().Records();
        // The echo-probing read can come after the write, so the search runs from the end for the
        // last function 6.
        const auto write = std::find_if(records.rbegin(), records.rend(), [](const auto& r) { return r.function == 6; });
        ASSERT_NE(write, records.rend());
        const auto& last = *write;
        EXPECT_EQ(last.function, 6);
        EXPECT_EQ(last.reg, c.reg);
        EXPECT_EQ(last.word, c.onWire);
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(LinkRelay, DeviceExceptionIsShownOnceAndStoresNothing)
{
    struct Case {
        const char* what;
        bool write;
        int reg;
        int value;
        std::uint8_t injectedCode; // 0: the relay refuses by itself
        const char* lastLines;
    };
    const Case cases[] = {
        {"read of a register the relay lacks", false, 257, 0, 0, "Функция - 3\r\nКод ошибки - 2 (ILLEGAL DATA ADDRESS)"},
        {"refused ventilation mode", true, Address(RelayRegister::VentMode), 7, 0, "Функция - 6\r\nКод ошибки - 3 (ILLEGAL DATA VALUE)"},
        {"code without a name", false, Address(RelayRegister::TripOnTemp), 0, 6, "Функция - 3\r\nКод ошибки - 6 "},
        {"slave device failure on a write", true, SensorMaxTempRegister(3), -40, 4, "Функция - 6\r\nКод ошибки - 4 (SLAVE DEVICE FAILURE)"},
    };
    ASSERT_EQ(Open(19200), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A zero code injects nothing: register 257 does not exist, and mode 7 is refused by the
        // model itself.
        if (c.injectedCode) Relay().Model().InjectException(static_cast<std::uint16_t>(c.reg), c.injectedCode);
        const std::size_t before = Boxes().size();
        if (c.write) {
            EXPECT_EQ(fnFunction06(kRelayAddress, c.reg, c.value), 1);
        } else {
            const Read read = ReadRegister(c.reg);
            // An exception answer still counts as a valid transaction (result 1), yet nothing is
            // stored into the value.
            EXPECT_EQ(read.result, 1);
            EXPECT_EQ(read.value, kUntouched);
        }
        // Each exception must give exactly one box, not none and not a repeat.
        ASSERT_EQ(Boxes().size(), before + 1);
        const ShownBox& box = Boxes().back();
        EXPECT_EQ(box.caption, "Ошибка");
        EXPECT_EQ(box.type, KELVO_MB_ICONWARNING);
        EXPECT_EQ(box.text, std::string("Устройство вернуло ошибку:\r\n\n") + c.lastLines);
    }
    // The refused mode was not taken.
    EXPECT_EQ(Relay().Model().Get(Address(RelayRegister::VentMode)), 1);
}

TEST_F(LinkRelay, EveryLineSettingTheRelayCanHaveWorks)
{
    struct Case {
        sim::LineSettings line;
        int stopBitsIndex;
        int parityIndex;
    };
    // The stop-bit and parity numbers are the dialog's list positions paired with each line
    // setting. Stop position 1 goes with two stop bits.
    const Case cases[] = {
        {{2400, Parity::None, 1}, 0, 0},  {{4800, Parity::Even, 1}, 0, 1},
        {{9600, Parity::Odd, 2}, 1, 2},   {{19200, Parity::None, 2}, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.baud);
        // StartRelay closes the library's port first, so each case opens afresh at the new
        // settings.
        StartRelay(c.line);
        ASSERT_EQ(Open(c.line.baud, c.stopBitsIndex, c.parityIndex), 0);
        const Read read = ReadRegister(Address(RelayRegister::TripOnTemp));
        EXPECT_EQ(read.result, 1);
        EXPECT_EQ(read.value, 90);
        EXPECT_EQ(fnFunction06(kRelayAddress, Address(RelayRegister::TripOnTemp), 91), 1);
        EXPECT_EQ(Relay().Model().Get(Address(RelayRegister::TripOnTemp)), 91);
    }
}

TEST_F(LinkRelay, RelayAtOtherLineSettingsAnswersNothing)
{
    struct Case {
        int baud;
        int stopBitsIndex;
        int parityIndex;
    };
    // The relay runs at 9600 bit/s, even parity, one stop bit. (A pseudo-terminal keeps no
    // parity setting, so a parity mismatch cannot be shown here; stop bits do not matter, as
    // only the first one is checked: tests/sim shows both.)
    const Case cases[] = {{19200, 0, 1}, {2400, 0, 1}, {19200, 1, 1}};
    StartRelay({9600, Parity::Even, 1});
    for (const Case& c : cases) {
        // Open returns 0 on success even at a wrong speed, because only the first transaction
        // shows the mismatch.
        ASSERT_EQ(Open(c.baud, c.stopBitsIndex, c.parityIndex), 0);
        const Read read = ReadRegister(Address(RelayRegister::TripOnTemp));
        EXPECT_EQ(read.result, 0) << c.baud << " " << c.stopBitsIndex << " " << c.parityIndex;
        EXPECT_EQ(read.value, kUntouched);
        // Closed so the next case's Open starts from a closed port.
        fnCOM_Close();
    }
    EXPECT_TRUE(Boxes().empty());
    // Whatever reached the relay at the wrong settings was logged as not understood, never
    // answered or ignored.
    for (const auto& record : Relay().Log().Records()) EXPECT_EQ(record.outcome, Outcome::NotUnderstood);
}

TEST_F(LinkRelay, OnlyTheLow8BitsOfTheAddressAreSent)
{
    ASSERT_EQ(Open(19200), 0);
    // 257 is 0x101, and its low byte 1 is the relay's own address, so it answers. Address 2 is
    // ignored and gives result 0.
    EXPECT_EQ(ReadRegister(Address(RelayRegister::AlarmOnTemp), 257).result, 1);
    EXPECT_EQ(ReadRegister(Address(RelayRegister::AlarmOnTemp), 2).result, 0);
    const auto records = Relay().Log().Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].slave, 1);
    EXPECT_EQ(records[1].slave, 2);
    EXPECT_EQ(records[1].outcome, Outcome::Ignored);
}

TEST_F(LinkRelay, ClosedPortSendsNothingAndOpensAgain)
{
    ASSERT_EQ(Open(19200), 0);
    // A successful close returns 0, as a successful open does.
    EXPECT_EQ(fnCOM_Close(), 0);
    EXPECT_EQ(ReadRegister(Address(RelayRegister::TripOnTemp)).result, 0);
    EXPECT_EQ(fnFunction06(kRelayAddress, Address(RelayRegister::TripOnTemp), 1), 0);
    // With the port closed nothing reaches the line and no box is shown.
    EXPECT_TRUE(Relay().Log().Records().empty());
    EXPECT_TRUE(Boxes().empty());

    ASSERT_EQ(Open(19200), 0);
    // A second open works after a close, and the register still holds its starting value of 90.
    EXPECT_EQ(ReadRegister(Address(RelayRegister::TripOnTemp)).value, 90);
}

} // namespace
} // namespace kelvo::e2e
