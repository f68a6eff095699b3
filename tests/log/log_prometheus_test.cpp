// A real Prometheus server (the Debian package's) scrapes kelvo-log every second, and its query
// API must return the temperatures the relay holds. The tool's own endpoint shows the relay's
// thresholds and counts the line's failures by the cause the link library tells.
#include "log_tool_fixture.h"
#include "loopback_http.h"

#include "relay_register.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <thread>

// Passed to posix_spawn, so Prometheus runs with the test's own environment.
extern char** environ;

namespace kelvo::logtest {

namespace {

using namespace std::chrono_literals;

// Start fails with the spawn error's text if no binary is at this path.
constexpr char kPrometheus[] = "/usr/bin/prometheus";

// sensor -> value of every kelvo_temperature_celsius sample of relay 1 in a query's answer.
std::map<std::string, std::string> TemperaturesOf(const std::string& json)
{
    // Matches samples of relay 1 with a one-digit sensor, capturing the sensor and the quoted
    // value; it relies on "relay" coming just before "sensor" and on JSON without blanks, e.g.
    // "relay":"1","sensor":"3"},"value":[12.5,"-7"] yields {"3","-7"}.
    static const std::regex sample(
        R"re("relay":"1","sensor":"(\d)"\},"value":\[[0-9.e+]+,"(-?[0-9.]+)"\])re");
    std::map<std::string, std::string> temperatures;
    // Later matches for the same sensor overwrite earlier ones, and other relays' samples never
    // match.
    for (auto it = std::sregex_iterator(json.begin(), json.end(), sample); it != std::sregex_iterator(); ++it)
        temperatures[(*it)[1]] = (*it)[2];
    return temperatures;
}

// The value of one sample in the text format, or -1 when the series is not there.
double SampleValue(const std::string& text, const std::string& series)
{
    // The trailing blank keeps a name from matching a longer series that begins with it; stod
    // reads the number and stops at the line's end.
    const std::size_t at = text.find(series + " ");
    // -1 can stand for absence because every series read here is a temperature, threshold, counter
    // or timestamp expected at zero or above.
    return at == std::string::npos ? -1 : std::stod(text.substr(at + series.size() + 1));
}

// Writes a config that scrapes one target every second, runs Prometheus with both output streams
// in prometheus.log, and ends the process in its destructor.
class PrometheusServer {
public:
    bool Start(const std::filesystem::path& directory, int scrapedPort, std::string& error)
    {
        port = loopback::FreeLoopbackPort();
        const std::filesystem::path config = directory / "prometheus.yml";
        std::ofstream(config) << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                 "scrape_configs:\n  - job_name: kelvo\n    static_configs:\n"
                                 "      - targets: ['127.0.0.1:"
                              << scrapedPort << "']\n";
        std::vector<std::string> arguments = {kPrometheus, "--config.file=" + config.string(),
                                              "--storage.tsdb.path=" + (directory / "tsdb").string(),
                                              "--web.listen-address=127.0.0.1:" + std::to_string(port)};
        // argv points into the strings in arguments, which must stay alive until the spawn; the
        // final null ends the list as exec requires.
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        logPath = directory / "prometheus.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The log is opened as stderr first and then copied onto stdout; dup2 runs after the open,
        // so both streams go to the file.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        // posix_spawn returns its error number instead of setting errno, hence strerror(result)
        // below.
        const int result = posix_spawn(&pid, kPrometheus, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0) {
            // Reset so the destructor does not signal a process that never started.
            pid = -1;
            error = std::string("cannot start ") + kPrometheus + ": " + std::strerror(result);
            return false;
        }
        return true;
    }

    ~PrometheusServer()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        int status = 0;
        // SIGTERM, then up to 500 polls of 10 ms, about 5 s, for the process to exit.
        for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(10ms);
        // If the loop already reaped the child, this call returns -1 rather than 0, so SIGKILL is
        // only sent to a process still running.
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }

    // Only bare metric names are passed, and these need no URL encoding.
    std::string Query(const std::string& expression) const { return HttpGet(port, "/api/v1/query?query=" + expression); }
    std::string Log() const
    {
        std::ifstream in(logPath);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    int port = 0;

private:
    pid_t pid = -1;
    std::filesystem::path logPath;
};

} // namespace

TEST_F(LogToolTest, PrometheusScrapesTheRelaysTemperatures)
{
    StartRelay();
    // Sensors 1 to 4 hold 31 to 34, the values the map below expects.
    for (int sensor = 1; sensor <= 4; ++sensor)
        Relay().Model().SetTemperature(sensor, 30 + sensor);
    StartTool();
    ASSERT_TRUE(WaitFor([&] { return MetricsPort() != 0; }, 10s)) << ErrorOutput();

    // The tool's own endpoint speaks the text format. A relay's first cycle reaches the endpoint
    // one family after the other, so a scrape may come between two of them: each must show.
    const char* const expected[] = {
        "kelvo_temperature_celsius{relay=\"1\",sensor=\"4\"} 34",
        "# TYPE kelvo_failed_reads_total counter",
        "kelvo_relay_up{relay=\"1\"} 1",
        "kelvo_alarm_active{kind=\"trip\",relay=\"1\",sensor=\"2\"} 0",
    };
    std::string text;
    EXPECT_TRUE(WaitFor(
        [&] {
            // Each expected line may arrive in a different scrape, so the wait goes on until one
            // scrape holds all four.
            text = HttpGet(MetricsPort(), "/metrics");
            return std::all_of(std::begin(expected), std::end(expected),
                               [&](const char* line) { return text.find(line) != std::string::npos; });
        },
        20s))
        << text;

    PrometheusServer prometheus;
    std::string error;
    // Started only once the endpoint serves every family, and pointed at the tool's metrics port.
    ASSERT_TRUE(prometheus.Start(home, MetricsPort(), error)) << error;
    const std::map<std::string, std::string> first = {{"1", "31"}, {"2", "32"}, {"3", "33"}, {"4", "34"}};
    std::string answer;
    // The 90 s allow for Prometheus starting up and completing its first scrapes.
    ASSERT_TRUE(WaitFor(
        [&] {
            answer = prometheus.Query("kelvo_temperature_celsius");
            // The whole map must match, so a sensor missing or one still on its old value keeps
            // the wait going.
            return TemperaturesOf(answer) == first;
        },
        90s))
        << answer << "\n" << prometheus.Log();

    // A change on the relay reaches the server's next scrape.
    Relay().Model().SetTemperature(3, -7);
    const std::map<std::string, std::string> changed = {{"1", "31"}, {"2", "32"}, {"3", "-7"}, {"4", "34"}};
    EXPECT_TRUE(WaitFor(
        [&] {
            answer = prometheus.Query("kelvo_temperature_celsius");
            return TemperaturesOf(answer) == changed;
        },
        30s))
        << answer;
    const std::string up = prometheus.Query("kelvo_relay_up");
    // Only checks that relay 1 has a sample, not what the value is.
    EXPECT_NE(up.find(R"("relay":"1"},"value":[)"), std::string::npos) << up;
    EXPECT_EQ(StopTool(), 0);
}

TEST_F(LogToolTest, ThresholdsAndFailedReadsByCause)
{
    StartRelay();
    StartTool();
    ASSERT_TRUE(WaitFor([&] { return MetricsPort() != 0; }, 10s)) << ErrorOutput();

    const struct {
        const char* series;
        RelayRegister reg;
        int value;
    } thresholds[] = {
        {R"(kelvo_threshold_celsius{kind="trip",relay="1"})", RelayRegister::TripOnTemp, 70},
        {R"(kelvo_differential_celsius{kind="trip",relay="1"})", RelayRegister::TripDiff, 3},
        {R"(kelvo_threshold_celsius{kind="alarm",relay="1"})", RelayRegister::AlarmOnTemp, 65},
        {R"(kelvo_differential_celsius{kind="alarm",relay="1"})", RelayRegister::AlarmDiff, 4},
        {R"(kelvo_threshold_celsius{kind="ventilation",relay="1"})", RelayRegister::VentOnTemp, 40},
        {R"(kelvo_differential_celsius{kind="ventilation",relay="1"})", RelayRegister::VentDiff, 5},
    };
    // Distinct values, so that a register exported under another kind's name shows.
    for (const auto& row : thresholds)
        ASSERT_TRUE(Relay().Model().Set(Address(row.reg), std::uint16_t(row.value))) << row.series;
    std::string text;
    // Each row is awaited on its own; text keeps the last scrape, which the timestamp check below
    // reads.
    for (const auto& row : thresholds) {
        EXPECT_TRUE(WaitFor(
            [&] {
                text = HttpGet(MetricsPort(), "/metrics");
                return SampleValue(text, row.series) == row.value;
            },
            20s))
            << row.series << "\n" << text;
    }
    // Above 1.7e9 means seconds since the epoch, not zero or a count from the tool's start.
    EXPECT_GT(SampleValue(text, R"(kelvo_last_answer_timestamp_seconds{relay="1"})"), 1.7e9) << text;

    // Each fault counts under its own cause. A lost answer may leave the next one damaged as
    // well, so only the causes a fault cannot bring are held to their count.
    const auto failed = [](const std::string& scrape, const std::string& cause) {
        // -1 when that cause has no series yet.
        return SampleValue(scrape, R"(kelvo_failed_reads_total{cause=")" + cause + R"(",relay="1"})");
    };
    const struct {
        const char* cause;
        std::function<void()> fault;
        std::vector<std::string> unchanged;
    } causes[] = {
        {"damaged", [&] { Relay().Faults().Inject(sim::AnswerFault::CorruptByte, 2); }, {"no_answer", "exception"}},
        {"exception", [&] { Relay().Model().InjectException(Address(RelayRegister::RelayDelay), 2, 2); },
         {"no_answer", "damaged"}},
        {"no_answer", [&] { Relay().Faults().Inject(sim::AnswerFault::Lose, 2); }, {"exception"}},
    };
    for (const auto& cause : causes) {
        const std::string before = HttpGet(MetricsPort(), "/metrics");
        // The cause's series must already be exported before the fault, or a missing series would
        // read -1 and any later value would pass.
        ASSERT_GE(failed(before, cause.cause), 0) << cause.cause << "\n" << before;
        cause.fault();
        EXPECT_TRUE(WaitFor(
            [&] {
                text = HttpGet(MetricsPort(), "/metrics");
                // Waits for at least two more failures of this cause than the snapshot taken
                // before the fault.
                return failed(text, cause.cause) >= failed(before, cause.cause) + 2;
            },
            20s))
            << cause.cause << "\n" << text << ErrorOutput();
        // Compared with the snapshot, against the scrape that met the wait.
        for (const std::string& other : cause.unchanged)
            EXPECT_EQ(failed(text, other), failed(before, other)) << cause.cause << " counted as " << other << "\n" << text;
    }
    // The relay line stays open throughout, so nothing may be counted as a port gone.
    EXPECT_EQ(SampleValue(text, R"(kelvo_failed_reads_total{cause="port_gone",relay="1"})"), 0) << text;
    EXPECT_EQ(StopTool(), 0);
}

} // namespace kelvo::logtest
