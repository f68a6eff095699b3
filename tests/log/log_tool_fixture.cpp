/*
 * Runs the built kelvo-log as a child process against a relay simulator, all inside a temporary
 * home directory made for each test. SetUp points XDG_CONFIG_HOME at that directory, and the
 * simulator writes its port directory under it, so StartRelay has to come before StartTool for the
 * tool to find its line. The child's standard error is appended to home/stderr.txt; ErrorOutput
 * reads that file, and MetricsPort, and through it the metric helpers, depend on it. History is
 * read back from CSV day files named by the local date. TearDown kills any child still running,
 * checks its standard error, stops the simulator and removes the home directory.
 */
#include "log_tool_fixture.h"

#include "loopback_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

// Declared so that posix_spawn passes this process's environment, including the XDG_CONFIG_HOME
// set in SetUp, on to the child.
extern char** environ;

namespace kelvo::logtest {

namespace {

// One time cell, 8 temperature and maximum cells, 16 state cells and one answered cell: 26 in all,
// as in kHeader.
constexpr int kCsvCells = 26;
const char kHeader[] =
    "time,temperature_1,maximum_1,temperature_2,maximum_2,temperature_3,maximum_3,temperature_4,maximum_4,"
    "trip_1,alarm_1,ventilation_1,failure_1,trip_2,alarm_2,ventilation_2,failure_2,trip_3,alarm_3,"
    "ventilation_3,failure_3,trip_4,alarm_4,ventilation_4,failure_4,answered";

} // namespace

// A file that cannot be opened yields an empty string, so Lines and Rows see a day file not yet
// written as having no lines.
std::string ReadWhole(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t SpawnWithErrorsTo(std::vector<std::string> arguments, const std::filesystem::path& errors)
{
    // The pointers point into this function's own copy of the arguments, which lives until
    // posix_spawn returns.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Append mode lets repeated starts within one test add to the same file instead of truncating
    // it; standard output is discarded.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn takes argv[0] as a path and does no PATH search, so the program has to be given
    // by its path.
    const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

std::string HttpGet(int port, const std::string& path)
{
    const std::string answer = loopback::LoopbackGet(port, path);
    // The body starts after the blank line that ends the headers; an answer without one gives an
    // empty string.
    const std::size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

::testing::AssertionResult ValidHistoryFile(const std::filesystem::path& file)
{
    const std::string text = ReadWhole(file);
    // An empty file, or one whose last line has no newline, counts as a partial write.
    if (text.empty() || text.back() != '\n')
        return ::testing::AssertionFailure() << file << " does not end with a whole line";
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    if (line != kHeader)
        return ::testing::AssertionFailure() << file << " header: " << line;
    static const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
    while (std::getline(lines, line)) {
        const std::size_t comma = line.find(',');
        // Each row must begin with a time such as date, T, time with milliseconds and a UTC
        // offset, and must hold exactly 25 commas; cells themselves may be empty.
        if (comma == std::string::npos || !std::regex_match(line.substr(0, comma), time)
            || std::count(line.begin(), line.end(), ',') != kCsvCells - 1)
            return ::testing::AssertionFailure() << file << " row: " << line;
    }
    return ::testing::AssertionSuccess();
}

void LogToolTest::SetUp()
{
    // mkdtemp replaces the XXXXXX in place in pattern's buffer, so afterwards pattern holds the
    // name of the directory it created.
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-log-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home = pattern;
    // The library finds COM<n> in $XDG_CONFIG_HOME/kelvo/ports; the child inherits it.
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
}

void LogToolTest::TearDown()
{
    // The child is killed first so that its standard error is no longer growing when it is
    // checked.
    if (child > 0)
        KillTool();
    // A sanitizer build's findings in the tool land in its standard error, not in this process.
    const std::string errors = ErrorOutput();
    for (const char* finding : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "runtime error:"})
        EXPECT_EQ(errors.find(finding), std::string::npos) << errors;
    // Its lines in one language, the library's causes included: no Cyrillic (UTF-8 lead bytes
    // 0xD0 and 0xD1) from the library's boxes.
    EXPECT_EQ(errors.find_first_of("\xD0\xD1"), std::string::npos) << errors;
    // relay is null in tests that never started a simulator.
    if (relay)
        relay->Stop();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing during TearDown.
    std::filesystem::remove_all(home, ignored);
}

void LogToolTest::StartRelay(int address, const std::vector<int>& others)
{
    sim::SimulatorOptions options;
    options.comNumber = kLogCom;
    // This is the path the tool reaches through XDG_CONFIG_HOME; the line settings match --baud
    // 19200 in ToolArguments.
    options.portDirectory = home / "kelvo" / "ports";
    options.line = {19200, sim::Parity::None, 1};
    options.slaveAddress = static_cast<std::uint8_t>(address);
    options.drift = false;
    options.delivery = sim::SimulatorOptions::Delivery::Whole;
    relay = std::make_unique<sim::RelaySimulator>(options);
    for (int other : others)
        relay->AddRelay(static_cast<std::uint8_t>(other));
    std::string error;
    ASSERT_TRUE(relay->Start(error)) << error;
}

// Requires an earlier StartRelay, and restarts the same simulator that UnplugRelay stopped.
void LogToolTest::PlugRelayBackIn()
{
    std::string error;
    ASSERT_TRUE(relay->Start(error)) << error;
}

std::vector<std::string> LogToolTest::ToolArguments() const
{
    // Index 1 holds the settings directory value, which tests replace directly. Port 0 lets the
    // system choose a port, which the tool reports on standard error for MetricsPort.
    return {"--settings-dir", home.string(), "--port", "COM" + std::to_string(kLogCom), "--baud", "19200",
            "--read-delay", "5", "--csv", CsvDirectory().string(), "--listen", "127.0.0.1:0", "--interval", "0"};
}

void LogToolTest::StartTool(const std::vector<std::string>& extraArguments)
{
    std::vector<std::string> arguments = ToolArguments();
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    StartToolWith(arguments);
}

void LogToolTest::StartToolWith(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), KELVO_LOG_PATH);
    child = SpawnWithErrorsTo(arguments, home / "stderr.txt");
    ASSERT_GT(child, 0) << "cannot start " << KELVO_LOG_PATH;
}

int LogToolTest::RunOtherTool(const std::vector<std::string>& arguments, std::string& errors,
                              std::chrono::milliseconds limit)
{
    std::vector<std::string> all = arguments;
    all.insert(all.begin(), KELVO_LOG_PATH);
    // A separate file, removed beforehand, so `errors` holds only this run's output and not the
    // main tool's.
    const std::filesystem::path file = home / "other-stderr.txt";
    std::filesystem::remove(file);
    const pid_t other = SpawnWithErrorsTo(all, file);
    if (other <= 0)
        return -1;
    int status = 0;
    // waitpid with WNOHANG both checks for the end and reaps the child; on timeout the child is
    // killed and waited for, so no zombie stays behind.
    const bool ended = WaitFor([&] { return ::waitpid(other, &status, WNOHANG) == other; }, limit);
    if (!ended) {
        ::kill(other, SIGKILL);
        ::waitpid(other, &status, 0);
    }
    errors = ReadWhole(file);
    // -1 covers both a timeout and an end by signal.
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int LogToolTest::StopTool(std::chrono::milliseconds limit)
{
    if (child <= 0)
        return -1;
    ::kill(child, SIGTERM);
    const auto signalled = std::chrono::steady_clock::now();
    const auto deadline = signalled + limit;
    int status = 0;
    // waitpid returns 0 while the child runs; it is polled every 5 ms until the deadline, after
    // which SIGKILL follows.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            KillTool();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    lastStopTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    // Reset so that TearDown and later calls do not signal a pid that was already reaped.
    child = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void LogToolTest::KillTool()
{
    if (child <= 0)
        return;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    child = -1;
}

std::filesystem::path LogToolTest::CsvFile(int address) const
{
    // Uses today's local date in the test process at the time of the call, e.g.
    // COM5-relay-1-<date>.csv; near midnight this can differ from the file the tool is writing.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[64];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    return CsvDirectory() / ("COM" + std::to_string(kLogCom) + "-relay-" + std::to_string(address) + "-" + day + ".csv");
}

std::vector<std::string> LogToolTest::Lines(const std::filesystem::path& file) const
{
    std::vector<std::string> lines;
    std::istringstream text(ReadWhole(file));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

std::vector<CsvRow> LogToolTest::Rows(int address) const
{
    std::vector<CsvRow> rows;
    const std::vector<std::string> lines = Lines(CsvFile(address));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t comma = lines[i].find(',');
        // A line without a comma becomes a time with empty cells.
        rows.push_back({lines[i].substr(0, comma), comma == std::string::npos ? "" : lines[i].substr(comma + 1)});
    }
    return rows;
}

std::string LogToolTest::ErrorOutput() const { return ReadWhole(home / "stderr.txt"); }

int LogToolTest::MetricsPort() const
{
    // Takes the first "(port N)" in standard error; there is none before the tool has written it.
    static const std::regex port(R"(\(port (\d+)\))");
    std::smatch match;
    const std::string errors = ErrorOutput();
    return std::regex_search(errors, match, port) ? std::stoi(match[1]) : 0;
}

std::string LogToolTest::ScrapeMetrics() const
{
    const int port = MetricsPort();
    return port == 0 ? std::string() : HttpGet(port, "/metrics");
}

std::optional<double> LogToolTest::Metric(const std::string& series) const
{
    std::istringstream text(ScrapeMetrics());
    for (std::string line; std::getline(text, line);) {
        // The series must be followed directly by a space, so a longer name that only starts with
        // it is not taken.
        if (line.size() > series.size() && line.starts_with(series) && line[series.size()] == ' ')
            return std::stod(line.substr(series.size() + 1));
    }
    return std::nullopt;
}

std::optional<double> LogToolTest::MetricSum(const std::string& name, const std::string& label) const
{
    std::optional<double> sum;
    std::istringstream text(ScrapeMetrics());
    for (std::string line; std::getline(text, line);) {
        const std::size_t close = line.find("} ");
        // The label is searched only before "} ", so a match in the value part cannot count.
        if (!line.starts_with(name + "{") || close == std::string::npos
            || line.substr(0, close).find(label) == std::string::npos)
            continue;
        // sum stays empty until the first matching line, which starts it from 0.
        sum = sum.value_or(0) + std::stod(line.substr(close + 2));
    }
    return sum;
}

bool LogToolTest::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // done is checked before the deadline, so a condition that already holds returns true even
    // with a zero limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::optional<CsvRow> LogToolTest::NextCleanRow(int address, std::chrono::milliseconds limit) const
{
    // The row of a cycle under way may hold values of before; the one after it cannot.
    const std::size_t before = Rows(address).size();
    std::optional<CsvRow> row;
    WaitFor(
        [&] {
            const std::vector<CsvRow> rows = Rows(address);
            if (rows.size() < before + 2)
                return false;
            row = rows[before + 1];
            return true;
        },
        limit);
    return row;
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // The search goes on from at + 1, so overlapping occurrences count: "aa" stands twice in
    // "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Up(1) gives kelvo_relay_up{relay="1"}.
std::string Up(int relay) { return "kelvo_relay_up{relay=\"" + std::to_string(relay) + "\"}"; }

std::string Temperature(int relay, int sensor)
{
    return "kelvo_temperature_celsius{relay=\"" + std::to_string(relay) + "\",sensor=\"" + std::to_string(sensor)
        + "\"}";
}

} // namespace kelvo::logtest
