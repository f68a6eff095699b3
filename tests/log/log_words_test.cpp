// What kelvo-log says, as a new user meets it: one language (English, as its --help), the library's
// causes included; a relay that stops answering and answers again, and one that never answered;
// the defaults it uses and only when it uses them; a device or a history directory it may not
// use, with the facts; two lines sharing one history directory.
#include "log_tool_fixture.h"

#include "relay_register.h"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace kelvo::logtest {

namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// kelvo-log run as the user nobody (with the group dialout, or none) through setpriv, to its end
// or until `limit`: root may open and make anything, so what a user may not do is tried as one.
int RunAsNobody(std::vector<std::string> arguments, bool withDialout, const std::filesystem::path& errors,
                std::chrono::milliseconds limit)
{
    std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534"};
    all.push_back(withDialout ? "--groups=" + std::to_string(getgrnam("dialout")->gr_gid) : "--clear-groups");
    all.push_back(KELVO_LOG_PATH);
    all.insert(all.end(), arguments.begin(), arguments.end());
    const pid_t pid = SpawnWithErrorsTo(all, errors);
    if (pid <= 0)
        return -1;
    int status = 0;
    const bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Two lines share the default history directory: each instance takes its own line's files, and
// both write; a second instance on a line still says the line is watched.
TEST_F(LogToolTest, TwoLinesShareAHistoryDirectory)
{
    StartRelay();
    sim::SimulatorOptions options;
    options.comNumber = kLogCom + 1;
    options.portDirectory = home / "kelvo" / "ports";
    options.line = {19200, sim::Parity::None, 1};
    options.drift = false;
    options.delivery = sim::SimulatorOptions::Delivery::Whole;
    sim::RelaySimulator second(options);
    std::string error;
    ASSERT_TRUE(second.Start(error)) << error;
    StartTool();
    ASSERT_TRUE(NextCleanRow(1, kRowWait)) << ErrorOutput();

    std::vector<std::string> arguments = ToolArguments();
    arguments[3] = "COM" + std::to_string(kLogCom + 1);
    const pid_t other = SpawnWithErrorsTo([&] {
        arguments.insert(arguments.begin(), KELVO_LOG_PATH);
        return arguments;
    }(), home / "second-stderr.txt");
    ASSERT_GT(other, 0);
    const std::filesystem::path secondFile =
        CsvDirectory() / ("COM" + std::to_string(kLogCom + 1) + CsvFile(1).filename().string().substr(4));
    EXPECT_TRUE(WaitFor([&] { return Lines(secondFile).size() >= 3; }, kRowWait)) << ReadWhole(home / "second-stderr.txt");
    ::kill(other, SIGTERM);
    int status = 0;
    ::waitpid(other, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadWhole(home / "second-stderr.txt");
    EXPECT_TRUE(ValidHistoryFile(secondFile));

    std::vector<std::string> sameLine = ToolArguments();
    sameLine.insert(sameLine.end(), {"--csv", (home / "other-history").string()});
    std::string errors;
    EXPECT_EQ(RunOtherTool(sameLine, errors), 1);
    EXPECT_NE(errors.find("is watched by another kelvo-log already"), std::string::npos) << errors;
    ASSERT_TRUE(NextCleanRow(1, kRowWait)) << ErrorOutput();
    EXPECT_EQ(StopTool(), 0);
    EXPECT_TRUE(ValidHistoryFile(CsvFile(1)));
}

// A relay that stops answering is said once, with the cause of its failed reads, and once when
// it answers again; a relay that has not answered since the start gets one hint.
TEST_F(LogToolTest, ARelayThatStopsAnsweringIsSaidOnceAndOnceWhenItAnswersAgain)
{
    struct Case {
        const char* name;
        std::function<void(sim::FaultPlan&)> fault;
        const char* cause;
    };
    const Case cases[] = {
        {"silent", [](sim::FaultPlan& faults) { faults.SetSilent(true); }, "no answer"},
        {"damaged", [](sim::FaultPlan& faults) { faults.Inject(sim::AnswerFault::CorruptByte, sim::kUntilCleared); },
         "damaged answers"},
    };
    StartRelay(2);
    StartTool({"--address", "2"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WaitFor([&] { return Metric("kelvo_relay_up{relay=\"2\"}") == 1.0; }, kRowWait)) << ErrorOutput();
        c.fault(Relay().Faults());
        const std::string stopped = "relay 2 on COM5 stopped answering (" + std::string(c.cause) + ")";
        EXPECT_TRUE(WaitFor([&] { return ErrorOutput().find(stopped) != std::string::npos; }, 3 * kRowWait))
            << ErrorOutput();
        // A further failed round passes without a word more.
        const std::size_t rows = Rows(2).size();
        ASSERT_TRUE(WaitFor([&] { return Rows(2).size() >= rows + 1; }, 3 * kRowWait));
        const std::size_t againBefore = Count(ErrorOutput(), "relay 2 on COM5 answers again");
        Relay().Faults().Clear();
        EXPECT_TRUE(WaitFor([&] { return Count(ErrorOutput(), "relay 2 on COM5 answers again") == againBefore + 1; },
                            kRowWait))
            << ErrorOutput();
        EXPECT_EQ(Count(ErrorOutput(), stopped), 1u) << ErrorOutput();
    }
    EXPECT_EQ(Count(ErrorOutput(), "relay 2 on COM5 answers again"), 2u) << ErrorOutput();
    EXPECT_EQ(StopTool(), 0);
}

TEST_F(LogToolTest, ARelayThatNeverAnsweredGetsOneHint)
{
    StartRelay(2); // nobody answers at address 1
    StartTool({"--address", "1,2"});
    const std::string hint = "relay 1 on COM5 has not answered since the start (no answer); check its bus address (1), "
                             "the line's speed (19200 bit/s), parity (none) and stop bits (1), and the wiring";
    ASSERT_TRUE(WaitFor([&] { return ErrorOutput().find(hint) != std::string::npos; }, 3 * kRowWait)) << ErrorOutput();
    ASSERT_TRUE(WaitFor([&] { return Rows(1).size() >= 3; }, 3 * kRowWait));
    EXPECT_EQ(Count(ErrorOutput(), "relay 1 on COM5"), 1u) << ErrorOutput();
    EXPECT_EQ(Count(ErrorOutput(), "relay 2 on COM5"), 0u) << "a relay that answers is no news: " << ErrorOutput();
    EXPECT_EQ(StopTool(), 0);
}

// "no usable Kelvo.dat" only when one of its values is in use, naming those; never when the
// options give the whole line.
TEST_F(LogToolTest, MissingKelvoDatIsSaidOnlyWhenADefaultIsInUse)
{
    struct Case {
        const char* name;
        std::vector<std::string> more;
        std::string says; // empty: nothing of Kelvo.dat
    };
    const Case cases[] = {
        {"whole line given",
         {"--parity", "none", "--stop-bits", "1", "--address", "1", "--write-delay", "50"},
         ""},
        {"address and write delay left",
         {"--parity", "none", "--stop-bits", "1"},
         "(missing or damaged); the defaults in use: address 1, write delay 50 ms"},
    };
    StartRelay();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartTool(c.more);
        ASSERT_TRUE(NextCleanRow(1, kRowWait)) << ErrorOutput();
        EXPECT_EQ(StopTool(), 0);
        const std::string errors = ErrorOutput();
        if (c.says.empty())
            EXPECT_EQ(errors.find("Kelvo.dat"), std::string::npos) << errors;
        else
            EXPECT_NE(errors.find("no usable Kelvo.dat in " + home.string() + " " + c.says), std::string::npos) << errors;
        std::filesystem::remove(home / "stderr.txt");
    }
}

// A line it cannot open is said in English with the library's cause: here no device at all.
TEST_F(LogToolTest, ALineItCannotOpenIsSaidInItsOwnWords)
{
    StartTool(); // no relay: COM5 names /dev/ttyS4, which is no device here or no serial one
    ASSERT_TRUE(WaitFor([&] { return ErrorOutput().find("COM5 cannot be opened: ") != std::string::npos; }, kRowWait))
        << ErrorOutput();
    EXPECT_EQ(StopTool(), 0);
    EXPECT_NE(ErrorOutput().find("; trying again every 3 s"), std::string::npos) << ErrorOutput();
}

// A device the user may not open although already in its group is no case for usermod; one whose
// group the user lacks is. The line names owner, group and mode against the user and groups.
TEST_F(LogToolTest, ADeviceItMayNotOpenIsSaidWithTheFacts)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a device of another owner and become another user";
    struct Case {
        const char* name;
        mode_t mode;
        bool withDialout;
        std::string says;
        bool advisesUsermod;
    };
    const Case cases[] = {
        {"only root may, the user in the group", 0600, true,
         "is owner root, group dialout, mode rw-------; this process runs as nobody, groups nogroup dialout: the mode "
         "gives this user no read and write, and no group would",
         false},
        {"the group may, the user lacks it", 0660, false,
         "is owner root, group dialout, mode rw-rw----; this process runs as nobody, groups nogroup: add the user to "
         "group dialout (sudo usermod -aG dialout nobody) and log in again",
         true},
    };
    StartRelay();
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    const std::filesystem::path history = home / "open-history";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chown(Relay().DevicePath().c_str(), 0, getgrnam("dialout")->gr_gid), 0);
        ASSERT_EQ(::chmod(Relay().DevicePath().c_str(), c.mode), 0);
        std::filesystem::create_directories(history);
        ASSERT_EQ(::chmod(history.c_str(), 0777), 0);
        std::vector<std::string> arguments = ToolArguments();
        arguments[9] = history.string(); // --csv
        const std::filesystem::path errors = home / ("nobody-" + std::to_string(c.mode) + ".txt");
        // It goes on trying; it has said why once its first try is over.
        RunAsNobody(arguments, c.withDialout, errors, 3s);
        const std::string said = ReadWhole(errors);
        EXPECT_NE(said.find("COM5 cannot be opened: permission denied: "), std::string::npos) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find("usermod") != std::string::npos, c.advisesUsermod) << said;
    }
}

// A history directory it may not make: the directory and the real reason.
TEST_F(LogToolTest, AHistoryDirectoryItMayNotMakeIsNamedWithTheReason)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can become another user";
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    const std::filesystem::path closed = home / "closed";
    std::filesystem::create_directories(closed);
    ASSERT_EQ(::chmod(closed.c_str(), 0755), 0);
    std::vector<std::string> arguments = ToolArguments();
    // A line of its own: the line lock is the machine's, and without a relay COM5 falls back to
    // /dev/ttyS4, which ALineItCannotOpenIsSaidInItsOwnWords may be watching at the same time.
    arguments[3] = "COM27"; // --port
    arguments[9] = (closed / "history").string(); // --csv
    const std::filesystem::path errors = home / "nobody.txt";
    EXPECT_EQ(RunAsNobody(arguments, false, errors, 20s), 1);
    const std::string said = ReadWhole(errors);
    EXPECT_NE(said.find("cannot make the history directory " + (closed / "history").string() + ": Permission denied"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("No such file or directory"), std::string::npos) << said;
}

// The defaults the READMEs state for a missing Kelvo.dat are the ones the tool says it uses.
TEST_F(LogToolTest, TheReadmesStateTheDefaultsTheToolUses)
{
    // All but the port from the missing Kelvo.dat.
    StartToolWith({"--settings-dir", home.string(), "--port", "COM9", "--csv", CsvDirectory().string(), "--listen",
                   "127.0.0.1:0"});
    // The match points into the text it was found in, so the text outlives the wait.
    std::string errors;
    std::smatch said;
    const std::regex defaults(R"(the defaults in use: (\d+) bit/s, parity (\w+), (\d) stop bit, address (\d+))");
    ASSERT_TRUE(WaitFor(
        [&] {
            errors = ErrorOutput();
            return std::regex_search(errors, said, defaults);
        },
        kRowWait))
        << ErrorOutput();
    const std::string baud = said[1], parity = said[2], stopBits = said[3], address = said[4];
    EXPECT_EQ(StopTool(), 0);
    ASSERT_EQ(parity, "none");
    ASSERT_EQ(stopBits, "1");
    const std::string stated = "COM1, " + baud + " bit/s, 8N1, address " + address;
    for (const char* readme : {"README.md", "log/README.md"}) {
        std::string text = ReadWhole(std::filesystem::path(KELVO_SOURCE_DIR) / readme);
        for (char& c : text)
            c = c == '\n' ? ' ' : c;
        EXPECT_NE(text.find(stated), std::string::npos) << readme << " should state: " << stated;
        // No other speed given for a missing file.
        static const std::regex missing(R"(missing or damaged[^.]*?(\d+) bit/s)");
        for (auto match = std::sregex_iterator(text.begin(), text.end(), missing); match != std::sregex_iterator();
             ++match)
            EXPECT_EQ((*match)[1].str(), baud) << readme << ": " << match->str();
    }
}

} // namespace kelvo::logtest
