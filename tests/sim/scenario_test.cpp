// Scenarios as a person writes them: the reader on good and broken texts, and the player driving
// the relay model, down to the state bits the program shows as lamps.
#include "kelvo/sim/scenario.h"

#include <gtest/gtest.h>

#include <set>

#include "kelvo/sim/line_faults.h"
#include "kelvo/sim/relay_model.h"

namespace kelvo::sim {
namespace {

TEST(ScenarioReader, ReadsEveryKindOfLine)
{
    std::string error;
    const std::optional<Scenario> scenario = ParseScenario(
        "# comment line\n"
        "\n"
        "0      temp 1 22   # trailing comment\n"
        "0:05   ramp 2 -40 2.5\r\n"
        "\t7.25 fail 3 on\n"
        "8      fail 3 off\n"
        "8      fail 4 2\n"
        "1:00   reg 256 85\n"
        "1:00   reg 348 -5\n"
        "1:10   silence 4\n"
        "2:00   repeat",
        error);
    ASSERT_TRUE(scenario) << error;
    using Kind = ScenarioEvent::Kind;
    struct Expected {
        double at;
        Kind kind;
        int sensor;
        int value;
        std::uint16_t reg;
        double seconds;
        int line;
    };
    const std::vector<Expected> expected = {
        {0, Kind::Temperature, 1, 22, 0, 0, 3},  {5, Kind::Ramp, 2, -40, 0, 2.5, 4},
        {7.25, Kind::Failure, 3, 1, 0, 0, 5},    {8, Kind::Failure, 3, 0, 0, 0, 6},
        {8, Kind::Failure, 4, 2, 0, 0, 7},       {60, Kind::Register, 0, 85, 256, 0, 8},
        {60, Kind::Register, 0, -5, 348, 0, 9},  {70, Kind::Silence, 0, 0, 0, 4, 10},
        {120, Kind::Repeat, 0, 0, 0, 0, 11},
    };
    ASSERT_EQ(scenario->events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const ScenarioEvent& event = scenario->events[i];
        EXPECT_EQ(event.at, expected[i].at);
        EXPECT_EQ(event.kind, expected[i].kind);
        EXPECT_EQ(event.sensor, expected[i].sensor);
        EXPECT_EQ(event.value, expected[i].value);
        EXPECT_EQ(event.reg, expected[i].reg);
        EXPECT_EQ(event.seconds, expected[i].seconds);
        EXPECT_EQ(event.line, expected[i].line);
    }
    EXPECT_EQ(scenario->period, 120.0);
}

TEST(ScenarioReader, NamesTheLineAndTheFaultOfABrokenText)
{
    const struct {
        const char* text;
        const char* error;
    } broken[] = {
        {"", "the scenario has no events"},
        {"# only a comment\n\n", "the scenario has no events"},
        {"0 temp 1 22\nsoon temp 1 23", "line 2: not a time: \"soon\" (seconds, or minutes:seconds)"},
        {"1:60 temp 1 22", "line 1: not a time: \"1:60\" (seconds, or minutes:seconds)"},
        {"-1 temp 1 22", "line 1: not a time: \"-1\" (seconds, or minutes:seconds)"},
        {"90000 temp 1 22", "line 1: not a time: \"90000\" (seconds, or minutes:seconds)"},
        {"5", "line 1: an event is missing after the time"},
        {"5 heat 1 30", "line 1: unknown event \"heat\" (temp, ramp, fail, reg, silence, repeat)"},
        {"5 temp 0 30", "line 1: no sensor 0 (sensors are 1 to 4)"},
        {"5 temp 5 30", "line 1: no sensor 5 (sensors are 1 to 4)"},
        {"5 temp 1", "line 1: \"temp\" takes a sensor and a temperature"},
        {"5 temp 1 30 40", "line 1: \"temp\" takes a sensor and a temperature"},
        {"5 temp 1 241", "line 1: not a temperature: \"241\" (whole degrees, -40 to 240)"},
        {"5 temp 1 22.5", "line 1: not a temperature: \"22.5\" (whole degrees, -40 to 240)"},
        {"5 ramp 1 30 0", "line 1: not a length in seconds: \"0\" (0.1 up to a day)"},
        {"5 ramp 1 30 1e-20", "line 1: not a length in seconds: \"1e-20\" (0.1 up to a day)"},
        {"5 ramp 1 30 0.09", "line 1: not a length in seconds: \"0.09\" (0.1 up to a day)"},
        {"5 silence 0.05", "line 1: not a length in seconds: \"0.05\" (0.1 up to a day)"},
        {"5 ramp 1 30", "line 1: \"ramp\" takes a sensor, a temperature and seconds"},
        {"5 fail 1 maybe", "line 1: not on, off or failure bits 0 to 3: \"maybe\""},
        {"5 fail 1 4", "line 1: not on, off or failure bits 0 to 3: \"4\""},
        {"5 reg 257 1", "line 1: the relay has no register 257"},
        {"5 reg 256 65536", "line 1: not a 16-bit register value: \"65536\""},
        {"5 silence", "line 1: \"silence\" takes seconds"},
        {"5 repeat now", "line 1: \"repeat\" takes nothing"},
        {"0 repeat", "line 1: \"repeat\" needs a time of 0.1 s or more after the start"},
        {"0 temp 1 22\n1e-300 repeat", "line 2: \"repeat\" needs a time of 0.1 s or more after the start"},
        {"0.09 repeat", "line 1: \"repeat\" needs a time of 0.1 s or more after the start"},
        {"10 temp 1 22\n5 temp 1 23", "line 2: the time goes back (events are written in time order)"},
        {"10 repeat\n20 temp 1 22", "line 2: nothing may follow \"repeat\""},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(ParseScenario(c.text, error));
        EXPECT_EQ(error, c.error);
    }
}

// What the lamps of one sensor show: the state register's bits.
std::uint16_t State(RelayModel& model, int sensor) { return model.Get(SensorStateRegister(sensor)); }

constexpr std::uint16_t kVent = StateVentilationBit;
constexpr std::uint16_t kAlarm = StateAlarmBit;
constexpr std::uint16_t kTrip = StateTripBit;

// A scenario played step by step on the model of a factory relay: temperatures, ramps, hysteresis
// of each kind, failures, registers, silence and the repeat, at the moments a poll would see.
TEST(ScenarioPlayer, DrivesTheRelayModel)
{
    std::string error;
    const std::optional<Scenario> scenario = ParseScenario(
        "0  temp 1 40\n"
        "0  temp 2 20\n"
        "1  ramp 1 100 10\n"  // 40 -> 100 over 1..11 s: 6 °C a second
        "4  fail 2 on\n"
        "5  fail 2 off\n"
        "6  silence 2\n"
        "11.5 reg 260 95\n"   // the trip threshold moves up: on at 95, off at 90
        "12 ramp 1 40 6\n"    // 100 -> 40 over 12..18 s
        "20 repeat\n",
        error);
    ASSERT_TRUE(scenario) << error;
    RelayModel model(false, 1);
    FaultPlan faults;
    ScenarioPlayer player(*scenario);
    const struct {
        double at;
        int temperature1;
        std::uint16_t state1;
        std::uint16_t state2;
        bool silent;
    } steps[] = {
        {0.0, 40, 0, 0, false},
        {1.0, 40, 0, 0, false},
        {2.0, 46, kVent, 0, false},                 // ventilation on at 45
        {4.5, 61, kVent, 1, false},                 // sensor 2 failed
        {5.0, 64, kVent, 0, false},
        {7.0, 76, kVent, 0, true},                  // silent 6..8 s
        {8.0, 82, kVent | kAlarm, 0, false},        // alarm on at 80
        {9.5, 91, kVent | kAlarm | kTrip, 0, false}, // trip on at 90
        {11.0, 100, kVent | kAlarm | kTrip, 0, false},
        {12.7, 93, kVent | kAlarm | kTrip, 0, false}, // between 90 and 95 the trip keeps its state
        {13.5, 85, kVent | kAlarm, 0, false},       // and goes off at 90
        {14.3, 77, kVent | kAlarm, 0, false},       // between 75 and 80 the alarm keeps its state
        {15.0, 70, kVent, 0, false},                // and goes off at 75
        {17.7, 43, kVent, 0, false},
        {18.0, 40, 0, 0, false},                    // ventilation off at 40
        {20.0, 40, 0, 0, false},                    // the round starts again
        {22.0, 46, kVent, 0, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        player.Advance(step.at, model, faults);
        EXPECT_EQ(model.Temperature(1), step.temperature1);
        EXPECT_EQ(State(model, 1), step.state1);
        EXPECT_EQ(State(model, 2), step.state2);
        EXPECT_EQ(faults.Silent(), step.silent);
    }
}

// A caller that comes late (a busy machine) still lands on the same values.
TEST(ScenarioPlayer, ALateCallCatchesUpOnEverythingDue)
{
    std::string error;
    const std::optional<Scenario> scenario =
        ParseScenario("0 temp 3 20\n1 ramp 3 60 2\n3 ramp 3 30 10\n4 fail 3 3\n5 silence 1\n", error);
    ASSERT_TRUE(scenario) << error;
    RelayModel model(false, 1);
    FaultPlan faults;
    ScenarioPlayer player(*scenario);
    player.Advance(8.0, model, faults); // 60 -> 30 over 3..13: 3 °C a second
    EXPECT_EQ(model.Temperature(3), 45);
    EXPECT_EQ(State(model, 3), kVent | 3);
    EXPECT_FALSE(faults.Silent());
}

// A round missed during a stall is skipped, not replayed: a scenario that sets its state every
// round lands where a punctual player is, ...
TEST(ScenarioPlayer, AfterAStallPlaysOnWhereAPunctualPlayerIs)
{
    std::string error;
    const std::optional<Scenario> scenario = ParseScenario(DayInTheLifeScenario(), error);
    ASSERT_TRUE(scenario) << error;
    const double period = *scenario->period;
    const double stall = 1000 * period;
    RelayModel punctualModel(false, 1);
    RelayModel stalledModel(false, 1);
    FaultPlan faults;
    ScenarioPlayer punctual(*scenario);
    double played = 0;
    for (const double at : {0.0, 20.0, 33.5, 71.0, 100.0, 149.0}) {
        SCOPED_TRACE(at);
        for (; played <= at; played += 0.5) punctual.Advance(played, punctualModel, faults);
        ScenarioPlayer stalled(*scenario);
        stalled.Advance(0, stalledModel, faults);
        stalled.Advance(stall + at, stalledModel, faults);
        for (int n = 1; n <= kSensorCount; ++n) {
            EXPECT_EQ(stalledModel.Temperature(n), punctualModel.Temperature(n)) << "sensor " << n;
            EXPECT_EQ(State(stalledModel, n), State(punctualModel, n)) << "sensor " << n;
        }
    }
}

// ... and one whose state creeps on from round to round moves on from where it stood before the
// stall by two rounds, however many were missed.
TEST(ScenarioPlayer, AfterAStallPlaysAtMostTwoRounds)
{
    std::string error;
    // Each round the ramp is cut halfway, so sensor 1 goes halfway from where it stands to 100.
    const std::optional<Scenario> scenario = ParseScenario("0 ramp 1 100 2\n1 repeat\n", error);
    ASSERT_TRUE(scenario) << error;
    RelayModel model(false, 1);
    FaultPlan faults;
    model.SetTemperature(1, 20);
    ScenarioPlayer player(*scenario);
    player.Advance(0, model, faults);
    player.Advance(86400.25, model, faults); // a day later: 20 -> 60 -> 65
    EXPECT_EQ(model.Temperature(1), 65);
}

// The built-in day shows every lamp of every sensor, and each round is like the one before.
TEST(ScenarioPlayer, TheBuiltInDayLightsEveryLampOfEverySensor)
{
    std::string error;
    const std::optional<Scenario> scenario = ParseScenario(DayInTheLifeScenario(), error);
    ASSERT_TRUE(scenario) << error;
    ASSERT_TRUE(scenario->period);
    RelayModel model(false, 1);
    FaultPlan faults;
    ScenarioPlayer player(*scenario);
    std::set<std::uint16_t> seen[kSensorCount];
    std::vector<std::uint16_t> firstRound;
    const double period = *scenario->period;
    for (double t = 0; t < 2 * period; t += 0.25) {
        player.Advance(t, model, faults);
        for (int n = 1; n <= kSensorCount; ++n) {
            const std::uint16_t state = State(model, n);
            for (const std::uint16_t bit : {kVent, kAlarm, kTrip})
                if (state & bit) seen[n - 1].insert(bit);
            if (state & StateFailureMask) seen[n - 1].insert(StateFailureMask);
            if (t < period)
                firstRound.push_back(state);
            else
                EXPECT_EQ(state, firstRound[std::size_t(std::lround((t - period) / 0.25)) * kSensorCount + std::size_t(n - 1)])
                    << "sensor " << n << " at " << t;
        }
    }
    for (int n = 1; n <= kSensorCount; ++n)
        EXPECT_EQ(seen[n - 1], (std::set<std::uint16_t>{StateFailureMask, kTrip, kAlarm, kVent})) << "sensor " << n;
}

} // namespace
} // namespace kelvo::sim
