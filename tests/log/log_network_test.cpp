// kelvo-log on network lines, started as the template unit starts each instance: the options of
// its own file (KELVO_LOG_OPTIONS, split on blanks as systemd splits $VAR) after `--csv
// <state>/<instance>`, with XDG_CONFIG_HOME and HOME as the unit sets them. One instance polls the
// relay simulator through Debian's ser2net (socket://), the other a libmodbus Modbus TCP server
// as the gateway (modbus-tcp://); both come back by themselves after their server restarts. The
// systemd units themselves cannot run here, so the processes are started as the unit would.
#include "log_tool_fixture.h"

#include "link_network_fixture.h"
#include "relay_register.h"

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace kelvo::logtest {

namespace {

using namespace std::chrono_literals;


// One kelvo-log@<instance>: its options file and its process.
class UnitInstance {
public:
    UnitInstance(std::filesystem::path home, std::string instance, std::string options)
        : home_(std::move(home)), instance_(std::move(instance))
    {
        std::filesystem::create_directories(home_ / "etc" / "kelvo" / "log");
        std::ofstream(home_ / "etc" / "kelvo" / "log" / (instance_ + ".conf"))
            << "KELVO_LOG_OPTIONS=\"" << options << "\"\n";
    }
    ~UnitInstance() { Stop(); }

    // ExecStart=kelvo-log --csv /var/lib/kelvo/%i $KELVO_LOG_OPTIONS, from the instance's file.
    bool Start()
    {
        std::ifstream file(home_ / "etc" / "kelvo" / "log" / (instance_ + ".conf"));
        std::string line;
        std::getline(file, line);
        const std::string value = line.substr(line.find('"') + 1, line.rfind('"') - line.find('"') - 1);
        std::vector<std::string> arguments = {KELVO_LOG_PATH, "--csv", History().string()};
        std::istringstream words(value);
        for (std::string word; words >> word;)
            arguments.push_back(word);
        pid_ = SpawnWithErrorsTo(arguments, Errors());
        return pid_ > 0;
    }
    int Stop()
    {
        if (pid_ <= 0)
            return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::filesystem::path History() const { return home_ / "var" / "lib" / "kelvo" / instance_; }
    std::filesystem::path Errors() const { return home_ / (instance_ + "-stderr.txt"); }
    std::string ErrorOutput() const
    {
        std::ifstream in(Errors());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::optional<double> Metric(const std::string& series) const
    {
        static const std::regex port(R"(\(port (\d+)\))");
        std::smatch match;
        const std::string errors = ErrorOutput();
        if (!std::regex_search(errors, match, port))
            return std::nullopt;
        std::istringstream text(HttpGet(std::stoi(match[1]), "/metrics"));
        for (std::string line; std::getline(text, line);) {
            if (line.starts_with(series + " "))
                return std::stod(line.substr(series.size() + 1));
        }
        return std::nullopt;
    }

private:
    std::filesystem::path home_;
    std::string instance_;
    pid_t pid_ = -1;
};


} // namespace

// A socket:// line through ser2net and a modbus-tcp:// line through a gateway, one instance each
// on one host: every value right, and each back by itself once its server has restarted
// (kelvo_relay_up 1, then 0 within kGoneBound, then 1 again).
TEST_F(LogToolTest, TwoUnitInstancesPollNetworkLinesAndComeBackAfterTheServerRestarts)
{
    if (e2e::Ser2net::Program().empty())
        GTEST_SKIP() << "ser2net is not installed (scripts/deps.sh installs it)";
    StartRelay();
    e2e::Ser2net ser2net(home, Relay().DevicePath(), e2e::FreeLoopbackPort(), {});
    e2e::ModbusTcpGateway gateway(e2e::FreeLoopbackPort());
    gateway.Set(SensorEnabledRegister(1), 1);
    gateway.Set(SensorTempRegister(1), 61);
    std::string error;
    ASSERT_TRUE(ser2net.Start(error)) << error;
    ASSERT_TRUE(gateway.Start(error)) << error;

    const std::string common = " --baud 19200 --read-delay 5 --address 1 --listen 127.0.0.1:0 --interval 0";
    UnitInstance raw(home, "hall", "--port " + ser2net.Url() + common);
    UnitInstance modbusTcp(home, "cellar", "--port " + gateway.Url() + common);
    // As the unit's environment has it: the port links and a Kelvo.dat would be in /etc/kelvo.
    setenv("XDG_CONFIG_HOME", (home / "etc").c_str(), 1);
    ASSERT_TRUE(raw.Start());
    ASSERT_TRUE(modbusTcp.Start());

    struct Line {
        const char* name;
        UnitInstance& instance;
        std::function<void()> stop;
        std::function<bool()> start;
        double temperature;
    };
    Line lines[] = {
        {"socket:// through ser2net", raw, [&] { ser2net.Stop(); }, [&] { return ser2net.Start(error); }, 21.0},
        {"modbus-tcp:// through the gateway", modbusTcp, [&] { gateway.Stop(); }, [&] { return gateway.Start(error); },
         61.0},
    };
    for (Line& line : lines) {
        SCOPED_TRACE(line.name);
        ASSERT_TRUE(WaitFor([&] { return line.instance.Metric(Up(1)) == 1.0; }, kRowWait)) << line.instance.ErrorOutput();
        EXPECT_TRUE(WaitFor([&] { return line.instance.Metric(Temperature(1, 1)) == line.temperature; }, kRowWait))
            << line.instance.ErrorOutput();
    }
    for (Line& line : lines) {
        SCOPED_TRACE(line.name);
        line.stop();
        EXPECT_TRUE(WaitFor([&] { return line.instance.Metric(Up(1)) == 0.0; }, kGoneBound))
            << line.instance.ErrorOutput();
        // The next try, 3 s on, says why it fails, through the library's cause.
        EXPECT_TRUE(WaitFor(
            [&] { return line.instance.ErrorOutput().find("connection refused: nothing listens at ") != std::string::npos; },
            kRowWait))
            << line.instance.ErrorOutput();
        // A connection lost is counted as such, not as a serial device gone.
        EXPECT_GE(line.instance.Metric(R"(kelvo_failed_reads_total{cause="connection_lost",relay="1"})").value_or(0), 1.0);
        EXPECT_EQ(line.instance.Metric(R"(kelvo_failed_reads_total{cause="port_gone",relay="1"})"), 0.0);
        ASSERT_TRUE(line.start()) << error;
        EXPECT_TRUE(WaitFor([&] { return line.instance.Metric(Up(1)) == 1.0; }, kRowWait))
            << line.instance.ErrorOutput();
        EXPECT_TRUE(WaitFor([&] { return line.instance.Metric(Temperature(1, 1)) == line.temperature; }, kRowWait));
    }
    for (Line& line : lines) {
        SCOPED_TRACE(line.name);
        EXPECT_EQ(line.instance.Stop(), 0);
        const std::string errors = line.instance.ErrorOutput();
        EXPECT_EQ(Count(errors, " is open"), 2u) << errors;
        EXPECT_EQ(Count(errors, ": the connection is lost (the server closed it and took no new one)"), 1u) << errors;
        EXPECT_EQ(Count(errors, "connection refused: nothing listens at "), 1u) << errors;
        bool anyFile = false;
        for (const auto& entry : std::filesystem::directory_iterator(line.instance.History())) {
            if (entry.path().extension() == ".csv") {
                anyFile = true;
                EXPECT_TRUE(ValidHistoryFile(entry.path()));
            }
        }
        EXPECT_TRUE(anyFile);
    }
}

// A server that is off when kelvo-log starts: every relay is exported as not answering from the
// first scrape on, the line as not open with the library's cause, and all of it turns once the
// server is there.
TEST_F(LogToolTest, ALineThatCannotBeOpenedIsSilentFromTheStartAndSaysWhy)
{
    e2e::ModbusTcpGateway gateway(e2e::FreeLoopbackPort());
    const std::string url = gateway.Url();
    std::vector<std::string> arguments = ToolArguments();
    arguments[3] = url; // --port
    arguments.insert(arguments.end(), {"--address", "1,2"});
    StartToolWith(arguments);
    ASSERT_TRUE(WaitFor([&] { return MetricsPort() != 0; }, kRowWait)) << ErrorOutput();
    const std::string open = "kelvo_line_open{line=\"" + url + "\"}";
    const std::string refused = "kelvo_line_open_failure{cause=\"connection_refused\",line=\"" + url + "\"}";
    for (int address : {1, 2})
        EXPECT_EQ(Metric(Up(address)), 0.0) << ScrapeMetrics();
    EXPECT_EQ(Metric(open), 0.0) << ScrapeMetrics();
    EXPECT_TRUE(WaitFor([&] { return Metric(refused) == 1.0; }, kRowWait)) << ScrapeMetrics();

    std::string error;
    ASSERT_TRUE(gateway.Start(error)) << error;
    EXPECT_TRUE(WaitFor([&] { return Metric(Up(1)) == 1.0; }, kRowWait)) << ScrapeMetrics() << ErrorOutput();
    EXPECT_EQ(Metric(open), 1.0);
    EXPECT_EQ(Metric(refused), 0.0);
    EXPECT_EQ(StopTool(), 0);
}

// A COM link that names a network line in no form the library knows: said with the reason, once,
// while it is tried again; mended, the line opens without a restart.
TEST_F(LogToolTest, AMisspeltUrlIsSaidOnceWithWhyAndTheMendedLinkIsTaken)
{
    e2e::ModbusTcpGateway gateway(e2e::FreeLoopbackPort());
    std::string error;
    ASSERT_TRUE(gateway.Start(error)) << error;
    const std::filesystem::path link = home / "kelvo" / "ports" / "COM7";
    std::filesystem::create_directories(link.parent_path());
    const std::string misspelt = "sockte://127.0.0.1:4101";
    std::filesystem::create_symlink(misspelt, link);
    std::vector<std::string> arguments = ToolArguments();
    arguments[3] = "COM7"; // --port
    StartToolWith(arguments);

    // Each failed try records the relay as not polled anew: two such moments are two tries.
    std::set<std::string> tries;
    const std::regex lastCycle(R"("lastCycle":\{"ms":(\d+))");
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string state = MetricsPort() != 0 ? HttpGet(MetricsPort(), "/state.json") : "";
            std::smatch match;
            if (std::regex_search(state, match, lastCycle))
                tries.insert(match[1]);
            return tries.size() >= 2;
        },
        kRowWait))
        << ErrorOutput();
    EXPECT_EQ(Metric(R"(kelvo_line_open_failure{cause="not_understood",line="COM7"})"), 1.0) << ScrapeMetrics();

    std::filesystem::remove(link);
    std::filesystem::create_symlink(gateway.Url(), link);
    EXPECT_TRUE(WaitFor([&] { return Metric(Up(1)) == 1.0; }, kRowWait)) << ErrorOutput();
    EXPECT_EQ(StopTool(), 0);
    const std::string said = "COM7 cannot be opened: address not understood: " + misspelt
        + " is none of socket://HOST:PORT, rfc2217://HOST:PORT or modbus-tcp://HOST:PORT";
    EXPECT_EQ(Count(ErrorOutput(), said), 1u) << ErrorOutput();
}

// One kelvo-log per network line on a host: the lock is the URL's, whether the line is named by
// the URL or by a COM link to it.
TEST_F(LogToolTest, OneToolPerNetworkLineWhateverNamesIt)
{
    e2e::ModbusTcpGateway gateway(e2e::FreeLoopbackPort());
    std::string error;
    ASSERT_TRUE(gateway.Start(error)) << error;
    std::vector<std::string> arguments = ToolArguments();
    arguments[3] = gateway.Url(); // --port
    StartToolWith(arguments);
    ASSERT_TRUE(WaitFor([&] { return Metric("kelvo_relay_up{relay=\"1\"}") == 1.0; }, kRowWait)) << ErrorOutput();

    std::filesystem::create_directories(home / "kelvo" / "ports");
    std::filesystem::create_symlink(gateway.Url(), home / "kelvo" / "ports" / "COM7");
    struct Case {
        const char* name;
        std::string port;
    };
    const Case cases[] = {{"the URL", gateway.Url()}, {"a COM link to it", "COM7"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> other = ToolArguments();
        other[3] = c.port;
        other.insert(other.end(), {"--csv", (home / "other").string()});
        std::string errors;
        EXPECT_EQ(RunOtherTool(other, errors), 1);
        EXPECT_NE(errors.find("(" + gateway.Url() + ") is watched by another kelvo-log already"), std::string::npos)
            << errors;
    }
    EXPECT_EQ(StopTool(), 0);
}

} // namespace kelvo::logtest
