// The poll cycle on its own, over a table of register values: the order of the reads, which
// sensors' blocks are read, what a failed read stands for, and where a stop request ends it.
#include "poll_cycle.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kelvo {

namespace {

// A relay as a map of register values; a register missing from the map does not answer.
struct CycleRun {
    std::map<std::uint16_t, std::uint16_t> relay;
    // mayRead compares the number of reads so far: 13 lets reads 0..12 happen and refuses the
    // fourteenth.
    int stopBeforeRead = -1; // the read before which a stop is requested, -1 for none
    // Every register asked for, in order, including those that did not answer.
    std::vector<std::uint16_t> reads;
    // Short strings: "ok"/"failed" per answered call, "<address>=<value>" for plain registers,
    // "vent=", "tN=", "mN=", "sN=", with "-" where no value came.
    std::vector<std::string> events;
    // Indexed by sensor number minus one; it starts all false, so a sensor counts as checked only
    // after its enable register reads nonzero.
    std::array<bool, kSensorCount> checked{};

    bool Run()
    {
        PollCycleSteps steps;
        steps.mayRead = [this] { return int(reads.size()) != stopBeforeRead; };
        steps.read = [this](std::uint16_t reg) -> std::optional<std::uint16_t> {
            reads.push_back(reg);
            const auto found = relay.find(reg);
            return found != relay.end() ? std::optional<std::uint16_t>(found->second) : std::nullopt;
        };
        steps.answered = [this](bool answered) { events.push_back(answered ? "ok" : "failed"); };
        steps.plain = [this](RelayRegister reg, std::optional<int> value) {
            events.push_back(std::to_string(Address(reg)) + "=" + (value ? std::to_string(*value) : "-"));
        };
        steps.ventMode = [this](std::optional<VentModeDisplay> display) {
            events.push_back(std::string("vent=") + (display ? (display->on ? "on" : "off") : "-"));
        };
        steps.sensorEnabled = [this](int sensor, std::optional<std::uint16_t> raw) {
            // A failed enable read leaves the previous flag, which is why failing every enable
            // register leaves all sensors unchecked.
            if (raw)
                checked[std::size_t(sensor - 1)] = *raw != 0;
        };
        // RunPollCycle asks this whether to read a sensor's block, so it sees the flags set by
        // sensorEnabled earlier in the same run.
        steps.sensorChecked = [this](int sensor) { return checked[std::size_t(sensor - 1)]; };
        steps.temperature = [this](int sensor, std::optional<int> celsius) {
            events.push_back("t" + std::to_string(sensor) + "=" + (celsius ? std::to_string(*celsius) : "-"));
        };
        steps.maxTemperature = [this](int sensor, std::optional<int> celsius) {
            events.push_back("m" + std::to_string(sensor) + "=" + (celsius ? std::to_string(*celsius) : "-"));
        };
        steps.sensorState = [this](int sensor, std::optional<AlarmStates> states) {
            // Only the trip lamp is told apart here; any other states read as "quiet".
            events.push_back("s" + std::to_string(sensor) + "=" + (states ? (states->IsActive(AlarmKind::Trip) ? "trip" : "quiet") : "-"));
        };
        // The tests expect true when the cycle runs to its end and false when mayRead stopped it.
        return RunPollCycle(steps);
    }
};

// Every register answers 1, so every sensor is enabled and every value is 1 unless a test changes
// the map.
std::map<std::uint16_t, std::uint16_t> AnsweringRelay()
{
    std::map<std::uint16_t, std::uint16_t> relay;
    for (std::uint16_t reg : kAllRelayRegisters)
        relay[reg] = 1;
    return relay;
}

} // namespace

TEST(PollCycle, FixedReadsThenTheBlocksOfCheckedSensorsInOrder)
{
    CycleRun run;
    run.relay = AnsweringRelay();
    // With sensors 1 and 3 reading 0, only the blocks of sensors 2 and 4 are read.
    run.relay[SensorEnabledRegister(1)] = 0;
    run.relay[SensorEnabledRegister(3)] = 0;
    // As a signed 16-bit value 0xFFD8 is -40, which the t2 event must show.
    run.relay[SensorTempRegister(2)] = 0xFFD8;
    EXPECT_TRUE(run.Run());
    // Twelve reads come first in every cycle, and then three per checked sensor in ascending
    // order; two checked sensors make 18. The 24 reads in the cases below are 12 + 4 * 3.
    const std::vector<std::uint16_t> expected = {256, 258, 260, 262, 264, 266, 268, 296, 304, 312, 320, 270,
                                                 350, 310, 342, 354, 326, 346};
    EXPECT_EQ(run.reads, expected);
    EXPECT_NE(std::find(run.events.begin(), run.events.end(), "t2=-40"), run.events.end());
}

TEST(PollCycle, FailedReadsAndStops)
{
    struct Case {
        const char* name;
        std::function<void(CycleRun&)> setUp;
        bool completed;
        std::size_t reads;
        std::vector<std::string> tail; // the last events, in order
    };
    const std::vector<Case> cases = {
        {"a threshold fails: its failure is told after the outcome",
         [](CycleRun& r) { r.relay.erase(Address(RelayRegister::TripDiff)); }, true, 24,
         {"t4=1", "ok", "m4=1", "ok", "s4=quiet", "ok"}},
        {"a state read fails: the block ends with no states", [](CycleRun& r) { r.relay.erase(SensorStateRegister(4)); },
         true, 24, {"t4=1", "ok", "m4=1", "ok", "failed", "s4=-"}},
        {"enable reads fail: sensors stay as they were (unchecked)",
         [](CycleRun& r) {
             // Erasing every enable register leaves only the twelve leading reads, because no
             // sensor becomes checked.
             for (int n = 1; n <= kSensorCount; ++n)
                 r.relay.erase(SensorEnabledRegister(n));
         },
         true, 12, {"270=1", "ok"}},
        {"stop before the first read", [](CycleRun& r) { r.stopBeforeRead = 0; }, false, 0, {}},
        {"stop inside a sensor block", [](CycleRun& r) { r.stopBeforeRead = 13; }, false, 13, {"t1=1", "ok"}},
        {"the relay answers nothing", [](CycleRun& r) { r.relay.clear(); }, true, 12, {"failed", "270=-"}},
    };
    // Each case starts from a fresh run with an all-answering relay, so no case's changes reach
    // the next. When a value is read, its value event precedes "ok"; a failed state read instead
    // gives "failed" before "s4=-". Stopping before read 13 ends right after sensor 1's
    // temperature.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CycleRun run;
        run.relay = AnsweringRelay();
        c.setUp(run);
        EXPECT_EQ(run.Run(), c.completed);
        EXPECT_EQ(run.reads.size(), c.reads);
        // Guards the subtraction on the next line: with fewer events than the tail, end() minus
        // its size would point before begin().
        ASSERT_GE(run.events.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(run.events.end() - long(c.tail.size()), run.events.end()), c.tail);
    }
}

} // namespace kelvo
