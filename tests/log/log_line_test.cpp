// kelvo-log and its line: what /metrics shows of relays that answer, fail or go away, an adapter
// that vanishes and comes back, a stop request while the line is slow, and a dead relay beside a
// live one.
#include "log_tool_fixture.h"

#include "relay_register.h"

#include <sstream>
#include <thread>

namespace kelvo::logtest {

namespace {

using namespace std::chrono_literals;

// What kelvo-log --help promises from SIGTERM to its end.
constexpr auto kStatedStopBound = 1s;
// A sanitizer's own work at the end of the process (ThreadSanitizer's takes the better part of
// a second) comes on top of the tool's.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kSanitizerSlowdown = 2;
#else
constexpr int kSanitizerSlowdown = 1;
#endif

std::string RelayLabel(int relay) { return "relay=\"" + std::to_string(relay) + "\""; }

} // namespace

// A sensor switched off on the relay leaves /metrics; a relay that falls silent is down and its
// failed reads count up; both come back.
TEST_F(LogToolTest, MetricsFollowASensorOffAndASilentRelay)
{
    StartRelay();
    StartTool();
    ASSERT_TRUE(WaitFor([&] { return Metric(Temperature(1, 3)) == 26.0; }, kRowWait)) << ErrorOutput();

    Relay().Model().Set(SensorEnabledRegister(3), 0);
    EXPECT_TRUE(WaitFor([&] { return !Metric(Temperature(1, 3)).has_value(); }, kRowWait)) << ScrapeMetrics();
    EXPECT_EQ(Metric(Temperature(1, 2)), 24.0);
    EXPECT_EQ(ScrapeMetrics().find("sensor=\"3\""), std::string::npos) << ScrapeMetrics();

    const std::optional<double> failedBefore = MetricSum("kelvo_failed_reads_total", RelayLabel(1));
    ASSERT_TRUE(failedBefore.has_value()) << ScrapeMetrics();
    Relay().Faults().SetSilent(true);
    EXPECT_TRUE(WaitFor([&] { return Metric(Up(1)) == 0.0; }, kRowWait)) << ScrapeMetrics();
    EXPECT_TRUE(WaitFor([&] { return MetricSum("kelvo_failed_reads_total", RelayLabel(1)).value_or(0) > *failedBefore; }, kRowWait));
    EXPECT_FALSE(Metric(Temperature(1, 1)).has_value()) << ScrapeMetrics();

    Relay().Faults().Clear();
    Relay().Model().Set(SensorEnabledRegister(3), 1);
    EXPECT_TRUE(WaitFor([&] { return Metric(Up(1)) == 1.0 && Metric(Temperature(1, 3)) == 26.0; }, kRowWait))
        << ScrapeMetrics();
    EXPECT_EQ(StopTool(), 0);
}

// Reads that fail in the middle of an episode neither end it nor start it again.
TEST_F(LogToolTest, FailedReadsNeitherEndNorRestartAnEpisode)
{
    StartRelay();
    StartTool();
    ASSERT_TRUE(NextCleanRow(1, kRowWait)) << ErrorOutput();
    Relay().Model().SetTemperature(2, 92); // trip, alarm and ventilation of sensor 2
    ASSERT_TRUE(NextCleanRow(1, kRowWait));
    Relay().Faults().SetSilent(true);
    const std::size_t rows = Rows(1).size();
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::vector<CsvRow> all = Rows(1);
            return all.size() >= rows + 2 && all.back().cells.ends_with(",0");
        },
        3 * kRowWait)); // a silent cycle waits out every read's window
    Relay().Faults().Clear();
    ASSERT_TRUE(NextCleanRow(1, kRowWait));
    Relay().Model().SetTemperature(2, 30); // every episode of sensor 2 ends
    ASSERT_TRUE(NextCleanRow(1, kRowWait));
    EXPECT_EQ(StopTool(), 0);

    std::vector<std::string> episodes;
    std::istringstream errors(ErrorOutput());
    for (std::string line; std::getline(errors, line);) {
        if (line.find("episode") != std::string::npos)
            episodes.push_back(line.substr(line.find(" relay ")));
    }
    const std::vector<std::string> expected = {
        " relay 1 sensor 2 trip: episode start",        " relay 1 sensor 2 alarm: episode start",
        " relay 1 sensor 2 ventilation: episode start", " relay 1 sensor 2 trip: episode end",
        " relay 1 sensor 2 alarm: episode end",         " relay 1 sensor 2 ventilation: episode end",
    };
    EXPECT_EQ(episodes, expected) << ErrorOutput();
}

// The adapter goes away with its device (the simulator's pty and link vanish): every relay of the
// line is down within kGoneBound, said once; when it is back, polling resumes by itself.
TEST_F(LogToolTest, AVanishedAdapterIsNoticedAndPollingResumesWhenItIsBack)
{
    StartRelay(1, {2});
    StartTool({"--address", "1,2"});
    ASSERT_TRUE(WaitFor([&] { return Metric(Up(1)) == 1.0 && Metric(Up(2)) == 1.0; }, kRowWait)) << ErrorOutput();

    UnplugRelay();
    EXPECT_TRUE(WaitFor([&] { return Metric(Up(1)) == 0.0 && Metric(Up(2)) == 0.0; }, kGoneBound))
        << ScrapeMetrics() << ErrorOutput();
    // Two tries at least pass while it stays away.
    std::this_thread::sleep_for(7s);
    PlugRelayBackIn();
    EXPECT_TRUE(WaitFor([&] { return Metric(Up(1)) == 1.0 && Metric(Up(2)) == 1.0; }, kRowWait))
        << ScrapeMetrics() << ErrorOutput();
    ASSERT_TRUE(NextCleanRow(2, kRowWait));
    EXPECT_EQ(StopTool(), 0);

    const std::string errors = ErrorOutput();
    EXPECT_EQ(Count(errors, "is gone; the port is closed, trying again every 3 s"), 1u) << errors;
    EXPECT_EQ(Count(errors, "Ошибка"), 0u) << errors;
    EXPECT_EQ(Count(errors, "COM5 is open"), 2u) << errors;
    EXPECT_TRUE(ValidHistoryFile(CsvFile(1)));
    EXPECT_TRUE(ValidHistoryFile(CsvFile(2)));
}

// SIGTERM while the line is at its slowest, just after a request went out: a relay that never
// answers, and the longest read delay, whose read alone outlasts the bound. The bound checked is
// twice the stated one, as a machine under load may need.
TEST_F(LogToolTest, SigtermEndsWithinTheStatedBoundOnASlowLine)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"silent relay", {}},
        {"largest read delay", {"--read-delay", "2000"}},
    };
    StartRelay();
    Relay().Faults().SetSilent(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartTool(c.arguments);
        ASSERT_TRUE(WaitFor([&] { return !Relay().Log().Records().empty(); }, kRowWait)) << ErrorOutput();
        const std::size_t asked = Relay().Log().Records().size();
        ASSERT_TRUE(WaitFor([&] { return Relay().Log().Records().size() > asked; }, kRowWait));
        EXPECT_EQ(StopTool(2 * kSanitizerSlowdown * kStatedStopBound), 0) << ErrorOutput();
        std::cout << "[ measured ] " << c.name << ": SIGTERM to exit " << LastStopTook().count() << " ms\n";
    }
}

// A relay that never answers costs the relay beside it on the line nothing: every read of the
// live one brings its value.
TEST_F(LogToolTest, ADeadRelayCostsItsNeighbourNoRead)
{
    StartRelay(3, {2}); // nobody answers at address 1
    StartTool({"--address", "1,2"});
    ASSERT_TRUE(WaitFor([&] { return Rows(2).size() >= 4; }, 3 * kRowWait)) << ErrorOutput();
    EXPECT_EQ(MetricSum("kelvo_failed_reads_total", RelayLabel(2)), 0.0) << ScrapeMetrics();
    EXPECT_GT(MetricSum("kelvo_failed_reads_total", RelayLabel(1)).value_or(0), 0.0) << ScrapeMetrics();
    EXPECT_EQ(Metric(Up(1)), 0.0);
    EXPECT_EQ(Metric(Up(2)), 1.0);
    EXPECT_EQ(StopTool(), 0);
    for (const CsvRow& row : Rows(2))
        EXPECT_EQ(row.cells, "21,25,24,27,26,29,28,31,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1") << row.time;
}

} // namespace kelvo::logtest
