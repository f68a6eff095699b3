// kelvo-relay-sim as a user runs it: its start line, its link, and the link gone after SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "kelvo/sim/scenario.h"

#include "sim_fixture.h"
#include "tool_process.h"

namespace kelvo::sim::testing {
namespace {

using std::chrono::milliseconds;

// The directories under --port-dir do not exist yet, so the tool must create them before it can
// place the COM7 link.
TEST(CommandLineTool, ServesUntilTerminatedAndRemovesItsLink)
{
    TempDir temp;
    const std::filesystem::path ports = temp.Path() / "not" / "there";
    ToolProcess tool({"--com", "7", "--port-dir", ports.string(), "--baud", "9600", "--parity", "even",
                      "--stop-bits", "2", "--address", "12", "--no-drift"});
    ASSERT_TRUE(tool.Started());
    const std::string line = tool.ReadLine();
    const std::filesystem::path link = ports / "COM7";
    std::smatch match;
    // The start line names the pseudo-terminal and the link path, and both captures are checked
    // against the real symlink below; 8E2 is eight data bits, even parity and two stop bits.
    ASSERT_TRUE(std::regex_match(line, match,
                                 std::regex(R"(Relay simulator: COM7 -> (/dev/pts/\d+) \(link (.+)\), 9600 bit/s 8E2, address 12)")))
        << line;
    EXPECT_EQ(match[2].str(), link.string());
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), match[1].str());

    // Connects through the link with the framing and the slave address 12 given on the command
    // line; the trip-on-temp register answers 90.
    ModbusClient client = ConnectClient(link, {9600, Parity::Even, 2}, 12);
    ASSERT_TRUE(client);
    std::uint16_t value = 0;
    EXPECT_EQ(modbus_read_registers(client.get(), Address(RelayRegister::TripOnTemp), 1, &value), 1);
    EXPECT_EQ(value, 90);
    // Closing the client releases the port before the tool is stopped.
    client.reset();

    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Wait(), 0);
    // symlink_status does not follow the link, so a link left dangling after the pseudo-terminal
    // disappeared would still fail the check.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// With no --port-dir the link goes where the link library looks for COM ports.
TEST(CommandLineTool, VerboseLogsEachRequestInTheConfiguredPortDirectory)
{
    TempDir config;
    // Without --port-dir the link lands under XDG_CONFIG_HOME, at kelvo/ports/COM1, COM1 being the
    // port used when --com is not given.
    ToolProcess tool({"--verbose"}, {"XDG_CONFIG_HOME=" + config.Path().string()});
    ASSERT_TRUE(tool.Started());
    const std::filesystem::path link = config.Path() / "kelvo" / "ports" / "COM1";
    ASSERT_NE(tool.ReadLine().find("(link " + link.string() + ")"), std::string::npos);
    ModbusClient client = ConnectClient(link, {});
    ASSERT_TRUE(client);
    // Writing 9 to the ventilation mode register is refused, so the write call returns -1; in
    // Modbus terms, function 6 writes a single register and exception 3 is an illegal data value.
    EXPECT_EQ(modbus_write_register(client.get(), Address(RelayRegister::VentMode), 9), -1);
    const std::string logged = tool.ReadLine();
    // A verbose log line carries the elapsed seconds with three decimals, then the request and its
    // outcome, then the register's name in brackets.
    EXPECT_TRUE(std::regex_match(
        logged, std::regex(R"( +\d+\.\d{3}  slave 1 function 6 register 264 value 9 -> exception 3  \[ventilation mode\])")))
        << logged;
    // SIGINT ends the tool with status 0, just as SIGTERM does.
    tool.Signal(SIGINT);
    EXPECT_EQ(tool.Wait(), 0);
}

// Each refused at once with its reason, before anything is served. "DIR" stands for a directory
// that holds the scenario files below.
TEST(CommandLineTool, RefusesWhatTheRelayCannotBe)
{
    TempDir temp;
    // round.txt repeats after 1e-300 s, below the 0.1 s minimum; ramp.txt gives 1e-20 as a ramp
    // length, which is refused.
    std::ofstream(temp.Path() / "round.txt") << "0 temp 1 22\n1e-300 repeat\n";
    std::ofstream(temp.Path() / "ramp.txt") << "0 ramp 1 30 1e-20\n";
    {
        std::ofstream large(temp.Path() / "large.txt");
        // Each comment line is 1024 bytes ("# ", 1021 dots and a newline), so 1024 of them make
        // exactly 1 MiB, and the final temp line pushes the file over the limit.
        const std::string comment = "# " + std::string(1021, '.') + '\n';
        for (int i = 0; i < 1024; ++i) large << comment;
        large << "0 temp 1 22\n";
    }
    const struct {
        std::vector<std::string> args;
        const char* error;
    } refused[] = {
        {{"--baud", "1200"}, "--baud: \"1200\" is not 2400, 4800, 9600 or 19200"},
        {{"--parity", "mark"}, "--parity: \"mark\" is not none, even or odd"},
        {{"--stop-bits", "3"}, "--stop-bits: \"3\" is not 1 or 2"},
        {{"--address", "0"}, "--address: \"0\" is not a slave address 1..247"},
        {{"--address", "248"}, "--address: \"248\" is not a slave address 1..247"},
        {{"--com", "x"}, "--com: \"x\" is not a port number of 1 or more"},
        {{"--bogus"}, "The following argument was not expected: --bogus"},
        {{"--com"}, "--com: 1 required N missing"},
        {{"--silence", "1+2", "3"}, "The following argument was not expected: 3"},
        {{"--lose", "100.5"}, "--lose: \"100.5\" is not a percentage 0..100"},
        {{"--lose", "60", "--late", "50"}, "--lose, --corrupt and --late together exceed 100%"},
        {{"--silence", "30"}, "--silence: \"30\" is not a start and a length, such as 1:30+10"},
        {{"--seed", "-1"}, "--seed: \"-1\" is not a seed of 0 or more"},
        {{"--adapter-latency", "-1"}, "--adapter-latency: \"-1\" is not a latency of 0..255 ms"},
        {{"--adapter-latency", "256"}, "--adapter-latency: \"256\" is not a latency of 0..255 ms"},
        {{"--adapter-latency", "1.5"}, "--adapter-latency: \"1.5\" is not a latency of 0..255 ms"},
        {{"--turnaround-byte", "both"}, "--turnaround-byte: \"both\" is not before or after"},
        {{"--scenario", "DIR/missing.txt"}, "cannot read the scenario DIR/missing.txt"},
        {{"--scenario", "DIR/round.txt"}, "DIR/round.txt: line 2: \"repeat\" needs a time of 0.1 s or more"},
        {{"--scenario", "DIR/ramp.txt"}, "DIR/ramp.txt: line 1: not a length in seconds: \"1e-20\""},
        {{"--scenario", "DIR/large.txt"}, "the scenario DIR/large.txt is larger than 1 MiB"},
    };
    // Replaces every "DIR" in an argument or an expected message with the temporary path, so the
    // table can stay literal.
    const auto inTemp = [&](std::string text) {
        for (std::size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, temp.Path().string());
        return text;
    };
    for (const auto& c : refused) {
        // Labels each case by its flag and its first value, if it has one.
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        // Each case gets --port-dir, so any link the tool made would land in temp, which is where
        // the check after the loop looks.
        std::vector<std::string> args = {"--port-dir", temp.Path().string()};
        for (const std::string& arg : c.args) args.push_back(inTemp(arg));
        ToolProcess tool(args);
        ASSERT_TRUE(tool.Started());
        const std::string line = tool.ReadLine();
        // rfind at position 0 checks only that the line starts with the tool's name and the
        // message; anything after it is not compared.
        EXPECT_EQ(line.rfind("kelvo-relay-sim: " + inTemp(c.error), 0), 0u) << line;
        // Refused arguments exit with 2, unlike the 1 of the start that fails below.
        EXPECT_EQ(tool.Wait(), 2);
    }
    // No case left a COM1 link behind, since each was refused before serving.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp.Path() / "COM1")));
}

TEST(CommandLineTool, KeepsAUsersOwnLink)
{
    TempDir ports;
    const std::filesystem::path link = ports.Path() / "COM3";
    // A link the tool did not make already sits at COM3; the tool must exit with 1 and leave it
    // pointing where it did.
    std::filesystem::create_symlink("/dev/ttyUSB0", link);
    ToolProcess tool({"--com", "3", "--port-dir", ports.Path().string()});
    ASSERT_TRUE(tool.Started());
    EXPECT_EQ(tool.Wait(), 1);
    EXPECT_EQ(std::filesystem::read_symlink(link), "/dev/ttyUSB0");
}

// The built-in day as a user starts it: the first answers show the scenario's opening
// temperatures, not the drift's, and the log file names each register.
TEST(CommandLineTool, PlaysTheBuiltInDayAndLogsToAFile)
{
    TempDir temp;
    const std::filesystem::path log = temp.Path() / "requests.log";
    ToolProcess tool({"--day", "--port-dir", temp.Path().string(), "--log", log.string()});
    ASSERT_TRUE(tool.Started());
    ASSERT_NE(tool.ReadLine().find("Relay simulator: COM1"), std::string::npos);
    EXPECT_EQ(tool.ReadLine(), "Scenario: the built-in day");
    ModbusClient client = ConnectClient(temp.Path() / "COM1", {});
    ASSERT_TRUE(client);
    // Opening temperatures of sensors 1 to 4, indexed by n - 1.
    const std::uint16_t expected[] = {22, 47, 83, 93};
    for (int n = 1; n <= kSensorCount; ++n) {
        std::uint16_t value = 0;
        ASSERT_EQ(modbus_read_registers(client.get(), SensorTempRegister(n), 1, &value), 1);
        EXPECT_EQ(value, expected[n - 1]) << "sensor " << n;
    }
    client.reset();
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Wait(), 0);
    std::ifstream file(log);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(file, line)) lines.push_back(line);
    // One log line per read, four reads in all; sensor 1's temperature is register 348 and sensor
    // 4's is 354.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("register 348 quantity 1 -> 22  [temperature of sensor 1]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[3].find("register 354 quantity 1 -> 93  [temperature of sensor 4]"), std::string::npos) << lines[3];
}

// Faults asked for on the command line reach the line: every answer lost, or silence for a
// stretch after the start.
TEST(CommandLineTool, PutsTheFaultsOfItsFlagsOnTheLine)
{
    const struct {
        const char* what;
        std::vector<std::string> flags;
        const char* outcome;
    } cases[] = {
        {"every answer lost", {"--lose", "100"}, "-> 90, lost"},
        {"every answer corrupted", {"--corrupt", "100"}, "-> 90, corrupted"},
        {"every answer late", {"--late", "100"}, "-> 90, late"},
        {"silent from the start", {"--silence", "0+30"}, "-> silent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        std::vector<std::string> args = {"--port-dir", temp.Path().string(), "--verbose"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        ToolProcess tool(args);
        ASSERT_TRUE(tool.Started());
        ASSERT_NE(tool.ReadLine().find("Relay simulator: COM1"), std::string::npos);
        // Shorter than a late answer takes, longer than a timely one at 2400 bit/s.
        ModbusClient client = ConnectClient(temp.Path() / "COM1", {}, 1, milliseconds(200));
        ASSERT_TRUE(client);
        std::uint16_t value = 0;
        // Under each fault the read fails within the 200 ms timeout: no answer, an answer that is
        // damaged, or one that arrives too late.
        EXPECT_EQ(modbus_read_registers(client.get(), Address(RelayRegister::TripOnTemp), 1, &value), -1);
        std::string line = tool.ReadLine();
        // With --silence the tool may first log a line starting with "Silent", which is skipped to
        // reach the request's own line.
        if (line.rfind("Silent", 0) == 0) line = tool.ReadLine();
        EXPECT_NE(line.find(c.outcome), std::string::npos) << line;
        client.reset();
        tool.Signal(SIGTERM);
        EXPECT_EQ(tool.Wait(), 0);
    }
}

TEST(CommandLineTool, RefusesABrokenScenarioFileNamingItsLine)
{
    TempDir temp;
    const std::filesystem::path scenario = temp.Path() / "hot day.txt";
    std::ofstream(scenario) << "0 temp 1 22\n0:10 ramp 7 30 5\n";
    ToolProcess tool({"--scenario", scenario.string(), "--port-dir", temp.Path().string()});
    ASSERT_TRUE(tool.Started());
    EXPECT_EQ(tool.ReadLine(), "kelvo-relay-sim: " + scenario.string() + ": line 2: no sensor 7 (sensors are 1 to 4)");
    EXPECT_EQ(tool.Wait(), 2);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp.Path() / "COM1")));
}

// A step in the middle of a second: the relay takes the new value, whenever the poll sees it.
TEST(CommandLineTool, PlaysAScenarioStepAtHalfASecond)
{
    TempDir temp;
    const std::filesystem::path scenario = temp.Path() / "step.txt";
    std::ofstream(scenario) << "0 temp 1 22\n0.5 temp 1 77\n";
    ToolProcess tool({"--scenario", scenario.string(), "--port-dir", temp.Path().string()});
    ASSERT_TRUE(tool.Started());
    ASSERT_NE(tool.ReadLine().find("Relay simulator: COM1"), std::string::npos);
    ModbusClient client = ConnectClient(temp.Path() / "COM1", {});
    ASSERT_TRUE(client);
    std::uint16_t value = 0;
    const Clock::time_point end = Clock::now() + kPatience;
    // Polls until 77 arrives or kPatience runs out; every answer on the way must be one of the two
    // scenario values and nothing else.
    while (value != 77 && Clock::now() < end) {
        ASSERT_EQ(modbus_read_registers(client.get(), SensorTempRegister(1), 1, &value), 1);
        ASSERT_TRUE(value == 22 || value == 77) << value;
    }
    EXPECT_EQ(value, 77);
    client.reset();
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Wait(), 0);
}

// The adapter of the flags sits at the program's end of the line: the request comes back ahead
// of the answer.
TEST(CommandLineTool, ServesThroughTheAdapterOfItsFlags)
{
    TempDir temp;
    ToolProcess tool({"--adapter-latency", "16", "--echo", "--no-drift", "--port-dir", temp.Path().string()});
    ASSERT_TRUE(tool.Started());
    ASSERT_NE(tool.ReadLine().find("Relay simulator: COM1"), std::string::npos);
    EXPECT_EQ(tool.ReadLine(), "Adapter: latency 16 ms, echo");
    RawPort port(temp.Path() / "COM1", {});
    ASSERT_TRUE(port.IsOpen());
    // With echo the request bytes come back first, then the answer 01 03 02 00 and the value 90
    // (slave 1, read registers, two data bytes), then a two-byte CRC.
    const Bytes request = ReadRequest(1, Address(RelayRegister::TripOnTemp));
    port.Send(request);
    Bytes expected = request;
    expected.insert(expected.end(), {0x01, 0x03, 0x02, 0x00, 90});
    // Only the part after the echo is CRC-checked, because the echoed request is already compared
    // byte for byte.
    const Bytes got = port.ReadCount(expected.size() + 2, kPatience);
    ASSERT_EQ(got.size(), expected.size() + 2);
    EXPECT_EQ(Bytes(got.begin(), got.end() - 2), expected);
    EXPECT_TRUE(CrcMatches(Bytes(got.begin() + static_cast<long>(request.size()), got.end())));
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Wait(), 0);
}

// The turnaround byte of the flag: a 0x00 in front of the answer, or behind it, in the same burst.
TEST(CommandLineTool, PutsTheTurnaroundByteOfItsFlagOnTheLine)
{
    const struct {
        const char* when;
        std::size_t answerAt; // where the answer begins in what arrives
    } cases[] = {{"before", 1}, {"after", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        TempDir temp;
        ToolProcess tool({"--adapter-latency", "16", "--turnaround-byte", c.when, "--no-drift", "--port-dir",
                          temp.Path().string()});
        ASSERT_TRUE(tool.Started());
        ASSERT_NE(tool.ReadLine().find("Relay simulator: COM1"), std::string::npos);
        EXPECT_EQ(tool.ReadLine(), std::string("Adapter: latency 16 ms, no echo, turnaround byte ") + c.when +
                                       " the answer");
        RawPort port(temp.Path() / "COM1", {});
        ASSERT_TRUE(port.IsOpen());
        port.Send(ReadRequest(1, Address(RelayRegister::TripOnTemp)));
        // Eight bytes in all: the seven-byte answer (five data bytes and two CRC bytes) plus the
        // turnaround byte.
        const Bytes got = port.ReadCount(8, kPatience);
        ASSERT_EQ(got.size(), 8u);
        const Bytes answer(got.begin() + static_cast<long>(c.answerAt), got.begin() + static_cast<long>(c.answerAt) + 7);
        EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 5), Bytes({0x01, 0x03, 0x02, 0x00, 90}));
        EXPECT_TRUE(CrcMatches(answer));
        // The turnaround byte is at index 7 when the answer leads and at index 0 when it follows.
        EXPECT_EQ(got[c.answerAt == 0 ? 7 : 0], 0x00);
        tool.Signal(SIGTERM);
        EXPECT_EQ(tool.Wait(), 0);
    }
}

// Of --day and --scenario, as of --verbose and --log, the one given last counts.
TEST(CommandLineTool, TheLastOfTwoFlagsForOneThingCounts)
{
    TempDir temp;
    const std::filesystem::path scenario = temp.Path() / "mine.txt";
    std::ofstream(scenario) << "0 temp 1 22\n";
    const std::filesystem::path log = temp.Path() / "requests.log";
    const struct {
        std::vector<std::string> flags;
        std::string scenarioLine;
        bool logToFile;
    } cases[] = {
        {{"--day", "--scenario", scenario.string(), "--verbose", "--log", log.string()},
         "Scenario: " + scenario.string(), true},
        {{"--scenario", scenario.string(), "--day", "--log", log.string(), "--verbose"},
         "Scenario: the built-in day", false},
    };
    // In the first case --log comes after --verbose and a log file appears; in the second
    // --verbose comes last and none does. In the same way, whichever of --day and --scenario comes
    // later names the scenario line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenarioLine);
        // Removes the log of the previous case, so its existence reflects only this run.
        std::filesystem::remove(log);
        std::vector<std::string> args = {"--port-dir", temp.Path().string()};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        ToolProcess tool(args);
        ASSERT_TRUE(tool.Started());
        ASSERT_NE(tool.ReadLine().find("Relay simulator: COM1"), std::string::npos);
        EXPECT_EQ(tool.ReadLine(), c.scenarioLine);
        tool.Signal(SIGTERM);
        EXPECT_EQ(tool.Wait(), 0);
        EXPECT_EQ(std::filesystem::exists(log), c.logToFile);
    }
}

// The printed day is a scenario file the tool reads back.
TEST(CommandLineTool, PrintsTheBuiltInDayAsAScenarioFile)
{
    ToolProcess tool({"--print-scenario"});
    ASSERT_TRUE(tool.Started());
    const std::string text = tool.ReadAll();
    EXPECT_EQ(tool.Wait(), 0);
    // The printed text must equal the built-in scenario text exactly.
    EXPECT_EQ(text, std::string(DayInTheLifeScenario()));
}

TEST(CommandLineTool, HelpNamesEveryFlag)
{
    ToolProcess tool({"--help"});
    ASSERT_TRUE(tool.Started());
    const std::string help = tool.ReadAll();
    EXPECT_EQ(help.rfind("Usage: kelvo-relay-sim", 0), 0u);
    // The scenario keywords are padded with spaces so that they match as words in the help text
    // rather than inside a flag name.
    for (const char* flag : {"--com", "--port-dir", "--baud", "--parity", "--stop-bits", "--address", "--day",
                             "--scenario", "--print-scenario", "--no-drift", "--lose", "--corrupt", "--late",
                             "--silence", "--seed", "--adapter-latency", "--echo", "--turnaround-byte", "--log", "--verbose", "--help",
                             " temp ", " ramp ", " fail ",
                             " reg ", " silence ", " repeat "})
        EXPECT_NE(help.find(flag), std::string::npos) << flag;
    EXPECT_EQ(tool.Wait(), 0);
}

} // namespace
} // namespace kelvo::sim::testing
