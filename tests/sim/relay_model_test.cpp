// The relay's register behaviour, straight on the model: what it holds, what it refuses, and
// how its state bits follow temperatures, thresholds and differentials.
#include "kelvo/sim/relay_model.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "rtu_frame.h"

namespace kelvo::sim {
namespace {

// Short names for the two Modbus function codes these tests send as valid requests; reads of more
// or fewer than one register are refused.
constexpr std::uint8_t kRead = kReadHoldingRegisters;
constexpr std::uint8_t kWrite = kWriteSingleRegister;

// Turns a signed temperature into the 16-bit word a register holds, by two's complement: Raw(-40)
// gives 0xFFD8, and a static_cast to int16_t turns it back.
std::uint16_t Raw(int celsius) { return static_cast<std::uint16_t>(celsius); }

class RelayModelTest : public ::testing::Test {
protected:
    // Each test gets its own model built with false as the first argument, as every test here that
    // needs temperatures to stay where it puts them; the drift test passes true.
    RelayModel model{false, 1};
};

// Factory state: the thresholds rise from ventilation 45 through alarm 80 to trip 90. Every sensor
// is enabled and sits between 20 and 30 °C, below every threshold, so no state bit is set and each
// maximum is at least the current temperature.
TEST_F(RelayModelTest, FactoryValuesArePlausible)
{
    EXPECT_EQ(model.Get(Address(RelayRegister::TripOnTemp)), 90);
    EXPECT_EQ(model.Get(Address(RelayRegister::AlarmOnTemp)), 80);
    EXPECT_EQ(model.Get(Address(RelayRegister::VentOnTemp)), 45);
    EXPECT_EQ(model.Get(Address(RelayRegister::VentMode)), 1);
    EXPECT_EQ(model.Get(Address(RelayRegister::RelayDelay)), 3);
    for (int n = 1; n <= kSensorCount; ++n) {
        SCOPED_TRACE(n);
        EXPECT_NE(model.Get(SensorEnabledRegister(n)), 0);
        const int celsius = model.Temperature(n);
        EXPECT_GE(celsius, 20);
        EXPECT_LE(celsius, 30);
        // The maximum is a signed value stored as a raw word, so it is read as int16_t before it
        // is compared with the temperature.
        EXPECT_GE(static_cast<std::int16_t>(model.Get(SensorMaxTempRegister(n))), celsius);
        EXPECT_EQ(model.Get(SensorStateRegister(n)), 0);
    }
}

// For each mapped address, a single-register read through Handle must answer without an exception
// and return the same word as Get, so the protocol path and the direct accessor agree.
TEST_F(RelayModelTest, EveryRegisterOfTheMapAnswersAReadOfOne)
{
    for (std::uint16_t reg : kAllRelayRegisters) {
        const DeviceReply reply = model.Handle(kRead, reg, 1);
        EXPECT_EQ(reply.exceptionCode, 0) << reg;
        EXPECT_EQ(reply.value, model.Get(reg)) << reg;
    }
}

// One request the relay must refuse, and the exception code it must answer with; what is only the
// trace label.
struct Refusal {
    const char* what;
    std::uint8_t function;
    std::uint16_t reg;
    std::uint16_t word;
    std::uint8_t exceptionCode;
};

// Addresses below, above or between the mapped registers draw illegal data address. A count other
// than one, or a ventilation mode above 3, draws illegal data value. Writes to the measured state
// and temperature registers count as illegal addresses, and other function codes draw illegal
// function.
TEST_F(RelayModelTest, RefusesWhatTheRelayDoesNotHaveOrTake)
{
    const Refusal cases[] = {
        {"gap inside the map", kRead, 257, 1, kIllegalDataAddress},
        {"below the map", kRead, 255, 1, kIllegalDataAddress},
        {"above the map", kRead, 400, 1, kIllegalDataAddress},
        {"write to a gap", kWrite, 300, 7, kIllegalDataAddress},
        {"block read", kRead, 256, 2, kIllegalDataValue},
        {"read of none", kRead, 256, 0, kIllegalDataValue},
        {"ventilation mode 4", kWrite, Address(RelayRegister::VentMode), 4, kIllegalDataValue},
        {"ventilation mode 0xFFFF", kWrite, Address(RelayRegister::VentMode), 0xFFFF, kIllegalDataValue},
        {"state is measured", kWrite, SensorStateRegister(2), 0, kIllegalDataAddress},
        {"temperature is measured", kWrite, SensorTempRegister(3), 20, kIllegalDataAddress},
        {"read input registers", 0x04, 256, 1, kIllegalFunction},
        {"write multiple registers", 0x10, 256, 1, kIllegalFunction},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(model.Handle(c.function, c.reg, c.word).exceptionCode, c.exceptionCode);
    }
    // Both refused ventilation-mode writes must leave the factory mode 1 in place.
    EXPECT_EQ(model.Get(Address(RelayRegister::VentMode)), 1) << "a refused value must not be kept";
}

// Each accepted write is echoed in the reply and reads back unchanged. This includes 0xFFF6 (-10)
// as a differential, modes 0 and 3 at both ends of the accepted range, an enabled value of 2, and
// a negative maximum.
TEST_F(RelayModelTest, WritesAreKept)
{
    const std::pair<std::uint16_t, std::uint16_t> writes[] = {
        {Address(RelayRegister::AlarmOnTemp), 70},  {Address(RelayRegister::TripDiff), 0xFFF6},
        {Address(RelayRegister::VentMode), 3},      {Address(RelayRegister::VentMode), 0},
        {Address(RelayRegister::RelayDelay), 120},  {SensorEnabledRegister(3), 2},
        {SensorMaxTempRegister(4), Raw(-40)},
    };
    for (auto [reg, value] : writes) {
        SCOPED_TRACE(reg);
        const DeviceReply reply = model.Handle(kWrite, reg, value);
        EXPECT_EQ(reply.exceptionCode, 0);
        EXPECT_EQ(reply.value, value);
        EXPECT_EQ(model.Handle(kRead, reg, 1).value, value);
    }
}

// Writing a low maximum resets it. The next measurement then replaces the reset value even though
// an earlier reading of 30 was higher, and from there the maximum only rises: 27 stays against 25
// and -10.
TEST_F(RelayModelTest, ResetMaximumFollowsTheNextMeasurement)
{
    model.SetTemperature(1, 30);
    ASSERT_EQ(model.Handle(kWrite, SensorMaxTempRegister(1), Raw(-40)).exceptionCode, 0);
    EXPECT_EQ(model.Get(SensorMaxTempRegister(1)), Raw(-40));
    model.SetTemperature(1, 27);
    EXPECT_EQ(model.Get(SensorMaxTempRegister(1)), 27);
    model.SetTemperature(1, 25);
    EXPECT_EQ(model.Get(SensorMaxTempRegister(1)), 27);
    model.SetTemperature(1, -10);
    EXPECT_EQ(model.Get(SensorMaxTempRegister(1)), 27);
}

// Thresholds of one kind are on = 50, differential = 5 unless a case says otherwise; the
// temperatures are visited in order, so earlier steps set the state the later ones keep.
struct HysteresisCase {
    const char* what;
    int on;
    int differential;
    std::vector<int> temperatures;
    // active[i] is the expected trip bit after temperatures[i] has been applied, so both vectors
    // have the same length.
    std::vector<bool> active;
};

// The rule these cases trace: the bit switches on at or above on, switches off at or below on
// minus differential, and holds its state in between. With on 0 and differential 10: at -5 it
// stays off, at 0 it switches on, at -9 it holds, and at -10 it switches off.
const HysteresisCase kHysteresisCases[] = {
    {"below stays off", 50, 5, {20, 49}, {false, false}},
    {"at the threshold switches on", 50, 5, {50}, {true}},
    {"above switches on", 50, 5, {60}, {true}},
    {"inside the band stays on", 50, 5, {50, 49, 46}, {true, true, true}},
    {"at threshold minus differential switches off", 50, 5, {50, 45}, {true, false}},
    {"rising through the band stays off", 50, 5, {40, 46, 49}, {false, false, false}},
    {"off again then on again", 50, 5, {51, 44, 47, 50}, {true, false, false, true}},
    {"differential 0 has no band", 50, 0, {50, 49, 50}, {true, false, true}},
    {"negative temperatures", 0, 10, {-5, 0, -9, -10}, {false, true, true, false}},
};

TEST_F(RelayModelTest, TripSwitchesWithHysteresis)
{
    for (const HysteresisCase& c : kHysteresisCases) {
        SCOPED_TRACE(c.what);
        // A fresh relay for each case, so no trip bit carries over from one case into the next.
        RelayModel relay(false, 1);
        relay.Set(Address(RelayRegister::TripOnTemp), Raw(c.on));
        relay.Set(Address(RelayRegister::TripDiff), Raw(c.differential));
        relay.SetTemperature(2, -20); // well below every case's band: start from off
        for (std::size_t i = 0; i < c.temperatures.size(); ++i) {
            relay.SetTemperature(2, c.temperatures[i]);
            // Only the trip bit is checked, because the factory ventilation and alarm thresholds
            // may also switch at these temperatures; ventilation, for example, is on from 45.
            EXPECT_EQ((relay.Get(SensorStateRegister(2)) & StateTripBit) != 0, c.active[i]) << "step " << i;
        }
    }
}

// Each kind switches on its own threshold. At 77 the trip still holds, and at 75 it drops (80
// minus 5), while the alarm, whose band reaches down to 55, stays on until the fall to 30.
TEST_F(RelayModelTest, EachKindHasItsOwnThresholds)
{
    model.Set(Address(RelayRegister::VentOnTemp), 40);
    model.Set(Address(RelayRegister::AlarmOnTemp), 60);
    model.Set(Address(RelayRegister::TripOnTemp), 80);
    const std::pair<int, std::uint16_t> steps[] = {
        {39, 0},
        {40, StateVentilationBit},
        {60, StateVentilationBit | StateAlarmBit},
        {80, StateVentilationBit | StateAlarmBit | StateTripBit},
        {77, StateVentilationBit | StateAlarmBit | StateTripBit},
        {75, StateVentilationBit | StateAlarmBit},
        {30, 0},
    };
    for (auto [celsius, bits] : steps) {
        model.SetTemperature(1, celsius);
        EXPECT_EQ(model.Get(SensorStateRegister(1)), bits) << celsius;
    }
}

// With every sensor at 50, above the lowered threshold of 40, only the mode decides which sensors
// ventilate: mode 0 none, mode 1 sensors 1 to 3, mode 2 all four, mode 3 only sensor 4. Setting
// the mode re-evaluates the bits at once, without a new measurement.
TEST_F(RelayModelTest, VentilationModeChoosesTheChannels)
{
    model.Set(Address(RelayRegister::VentOnTemp), 40);
    for (int n = 1; n <= kSensorCount; ++n) model.SetTemperature(n, 50);
    const std::pair<std::uint16_t, std::array<bool, 4>> modes[] = {
        {0, {false, false, false, false}},
        {1, {true, true, true, false}},
        {2, {true, true, true, true}},
        {3, {false, false, false, true}},
    };
    for (const auto& [mode, ventilated] : modes) {
        model.Set(Address(RelayRegister::VentMode), mode);
        for (int n = 1; n <= kSensorCount; ++n) {
            EXPECT_EQ((model.Get(SensorStateRegister(n)) & StateVentilationBit) != 0, ventilated[n - 1])
                << "mode " << mode << " sensor " << n;
        }
    }
}

// Disabling a sensor clears its state and freezes its maximum, while Temperature still follows
// SetTemperature. Re-enabling evaluates the 120 °C it still holds at once, so the trip returns.
TEST_F(RelayModelTest, DisabledSensorIsNotEvaluated)
{
    model.SetTemperature(3, 95);
    ASSERT_NE(model.Get(SensorStateRegister(3)) & StateTripBit, 0);
    const std::uint16_t maximum = model.Get(SensorMaxTempRegister(3));
    model.Set(SensorEnabledRegister(3), 0);
    EXPECT_EQ(model.Get(SensorStateRegister(3)), 0);
    model.SetTemperature(3, 120);
    EXPECT_EQ(model.Get(SensorStateRegister(3)), 0);
    EXPECT_EQ(model.Get(SensorMaxTempRegister(3)), maximum);
    EXPECT_EQ(model.Temperature(3), 120);
    model.Set(SensorEnabledRegister(3), 1);
    EXPECT_NE(model.Get(SensorStateRegister(3)) & StateTripBit, 0);
}

// Failure bits share the state word with the kind bits, and SetFailure keeps only the bits in
// StateFailureMask, so 0xFFFF adds nothing beyond them.
TEST_F(RelayModelTest, FailureBitsAndPinnedState)
{
    model.SetFailure(2, 0x0001);
    EXPECT_EQ(model.Get(SensorStateRegister(2)), 0x0001);
    model.SetTemperature(2, 95);
    const std::uint16_t allKinds = StateTripBit | StateAlarmBit | StateVentilationBit;
    EXPECT_EQ(model.Get(SensorStateRegister(2)), 0x0001 | allKinds);
    model.SetFailure(2, 0xFFFF);
    EXPECT_EQ(model.Get(SensorStateRegister(2)), StateFailureMask | allKinds) << "failure sets bits 0 and 1 only";

    // Set on the state register succeeds where Handle refuses the write, and it pins the word.
    // Later measurements leave it alone and reads return it until PinState(nullopt) releases it,
    // after which evaluation resumes.
    EXPECT_TRUE(model.Set(SensorStateRegister(1), 0x0020));
    model.SetTemperature(1, 95);
    EXPECT_EQ(model.Handle(kRead, SensorStateRegister(1), 1).value, 0x0020);
    model.PinState(1, std::nullopt);
    EXPECT_NE(model.Get(SensorStateRegister(1)) & StateTripBit, 0);
}

// InjectException with a count of 2 answers the next two requests to that register with the given
// code, for reads and writes alike, and then the register is served normally again.
TEST_F(RelayModelTest, ProgrammedExceptions)
{
    const std::uint16_t reg = Address(RelayRegister::AlarmDiff);
    model.InjectException(reg, 4, 2);
    EXPECT_EQ(model.Handle(kRead, reg, 1).exceptionCode, 4);
    EXPECT_EQ(model.Handle(kWrite, reg, 9).exceptionCode, 4);
    EXPECT_EQ(model.Handle(kRead, reg, 1).exceptionCode, 0);
    // AlarmDiff still holds its factory value of 5, because the write of 9 drew the injected
    // exception.
    EXPECT_EQ(model.Get(reg), 5) << "a write answered with an exception is not kept";

    // kUntilCleared holds the exception across any number of requests, even on an unmapped
    // address. After ClearExceptions that address falls back to its normal refusal.
    model.InjectException(400, 7, kUntilCleared);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(model.Handle(kRead, 400, 1).exceptionCode, 7);
    EXPECT_EQ(model.Handle(kRead, 256, 1).exceptionCode, 0) << "only the programmed register";
    model.ClearExceptions();
    EXPECT_EQ(model.Handle(kRead, 400, 1).exceptionCode, kIllegalDataAddress);
}

TEST(RelayModelDrift, TemperaturesMoveWithinTheRoomAndMaximaFollow)
{
    // With drift on, temperatures change over time on their own, checked at intervals of
    // kDriftPeriod.
    RelayModel model(true, 7);
    std::array<int, kSensorCount> start{};
    for (int n = 1; n <= kSensorCount; ++n) start[n - 1] = model.Temperature(n);
    // Waits for the drift to have moved a temperature, however long the machine keeps it from
    // its ticks, rather than for a count of periods.
    const auto deadline = std::chrono::steady_clock::now() + RelayModel::kDriftPeriod * 30;
    bool moved = false;
    // The loop ends at the first change seen on any sensor, or after 30 periods, whichever comes
    // first.
    while (!moved && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(RelayModel::kDriftPeriod / 10);
        for (int n = 1; n <= kSensorCount; ++n)
            moved = moved || model.Temperature(n) != start[n - 1];
    }
    // Drift must stay within the room range of 20 to 30 °C, and each maximum must keep up with the
    // temperature it tracks.
    for (int n = 1; n <= kSensorCount; ++n) {
        const int celsius = model.Temperature(n);
        EXPECT_GE(celsius, 20);
        EXPECT_LE(celsius, 30);
        EXPECT_GE(static_cast<std::int16_t>(model.Get(SensorMaxTempRegister(n))), celsius);
    }
    EXPECT_TRUE(moved);

    // Once drift is turned off, a temperature set by hand must survive two full periods.
    model.SetDrift(false);
    model.SetTemperature(2, 22);
    std::this_thread::sleep_for(RelayModel::kDriftPeriod * 2);
    EXPECT_EQ(model.Temperature(2), 22);
}

// Crc16 of the nine ASCII digits must equal 0x4B37, the CRC-16/MODBUS check value. RestampCrc
// overwrites the last two bytes of a frame with its CRC; this is checked on a unit 1 read request
// for one register at 256, and on an exception reply whose function byte 0x83 is 0x03 with the
// high bit set, carrying code 2.
TEST(RtuFrame, CrcOfTheCheckStringAndOfKnownFrames)
{
    const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Crc16(check), 0x4B37);
    std::vector<std::uint8_t> read = {0x01, 0x03, 0x01, 0x00, 0x00, 0x01, 0, 0};
    RestampCrc(read);
    EXPECT_EQ(read[6], 0x85);
    EXPECT_EQ(read[7], 0xF6);
    std::vector<std::uint8_t> exception = {0x01, 0x83, 0x02, 0, 0};
    RestampCrc(exception);
    EXPECT_EQ(exception[3], 0xC0);
    EXPECT_EQ(exception[4], 0xF1);
}

} // namespace
} // namespace kelvo::sim
