// kelvo-log as a user runs it: the built program started as a child process, on a relay
// simulator in a port directory of the test's own, writing its history into a directory of the
// test's own and its standard error into a file the test reads.
#pragma once

#include "kelvo/sim/relay_simulator.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::logtest {

inline constexpr int kLogCom = 5;
// A cycle's row is in the history file within this.
inline constexpr std::chrono::seconds kRowWait{20};
// Within this a vanished adapter, or a network line's server gone, shows as every relay of the
// line down.
inline constexpr std::chrono::seconds kGoneBound{5};

// The whole of a file, as bytes.
std::string ReadWhole(const std::filesystem::path& file);

// The cells of one CSV row after the time, and the time itself.
struct CsvRow {
    std::string time;
    std::string cells;
};

class LogToolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A relay at 19200 bit/s, drift off, at `address`, with further relays at `others`.
    void StartRelay(int address = 1, const std::vector<int>& others = {});
    sim::RelaySimulator& Relay() { return *relay; }
    // The relay's pseudo-terminal and link gone, as an unplugged adapter's, and back.
    void UnplugRelay() { relay->Stop(); }
    void PlugRelayBackIn();

    // Starts kelvo-log on the test's port with short delays, no pause between cycles, its
    // history in CsvDirectory() and its metrics on a port the system picks.
    void StartTool(const std::vector<std::string>& extraArguments = {});
    // kelvo-log with exactly these arguments.
    void StartToolWith(std::vector<std::string> arguments);
    // SIGTERM, and the exit code; -1 when it did not end within `limit`. LastStopTook() is the
    // time from the signal to the end.
    int StopTool(std::chrono::milliseconds limit = std::chrono::milliseconds(1000));
    std::chrono::milliseconds LastStopTook() const { return lastStopTook; }
    // A further kelvo-log with these arguments (before the test's own options), run to its end:
    // its exit code (-1 when it did not end within `limit`) and standard error.
    int RunOtherTool(const std::vector<std::string>& arguments, std::string& errors,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(20000));
    // The tool's arguments of StartTool, for a tool of the test's own.
    std::vector<std::string> ToolArguments() const;
    void KillTool(); // SIGKILL
    bool ToolRunning() const { return child > 0; }

    std::filesystem::path CsvDirectory() const { return home / "history"; }
    std::filesystem::path CsvFile(int address) const;
    std::vector<CsvRow> Rows(int address) const;
    std::vector<std::string> Lines(const std::filesystem::path& file) const;
    std::string ErrorOutput() const;
    // The metrics port the tool reported; 0 until it has.
    int MetricsPort() const;
    // The value of one series of the tool's /metrics, e.g. `kelvo_relay_up{relay="1"}`;
    // nothing when it is not exported (or the tool does not answer).
    std::optional<double> Metric(const std::string& series) const;
    // The sum of every series of metric `name` whose labels hold `label` (e.g. `relay="1"`);
    // nothing when there is none.
    std::optional<double> MetricSum(const std::string& name, const std::string& label) const;
    std::string ScrapeMetrics() const;

    // Waits until `done` holds, checking every 20 ms; false after `limit`.
    static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // The first row written after this call that began after it, once there is one.
    std::optional<CsvRow> NextCleanRow(int address, std::chrono::milliseconds limit) const;

    std::filesystem::path home;

private:
    std::unique_ptr<sim::RelaySimulator> relay;
    pid_t child = -1;
    std::chrono::milliseconds lastStopTook{0};
};

// Starts `arguments` (the program first) with standard error appended to `errors`; -1 when it
// cannot be started.
pid_t SpawnWithErrorsTo(std::vector<std::string> arguments, const std::filesystem::path& errors);
// The body of an HTTP GET on the loopback, or nothing when the server does not answer.
std::string HttpGet(int port, const std::string& path);

// How often `part` stands in `text`.
std::size_t Count(const std::string& text, const std::string& part);
// The metric names of a relay's up state and of a sensor's temperature on the tool's /metrics.
std::string Up(int relay);
std::string Temperature(int relay, int sensor);

// A whole, valid history file: the header, then rows of 26 cells each ending in a line end.
::testing::AssertionResult ValidHistoryFile(const std::filesystem::path& file);

} // namespace kelvo::logtest
