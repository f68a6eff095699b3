// kelvo-log's command line over the settings the program keeps: every option in its accepted
// forms, the refused ones, and what the settings file gives when nothing overrides it.
#include "log_options.h"
#include "csv_history.h"

#include "settings_record.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace kelvo::log {

namespace {

// One command line, whether ParseCommandLine must accept it (accepted means its error is empty),
// and a check on the options built from the settings record with that line applied over them;
// refused cases leave check empty, and the loop never calls it for them.
struct CommandLineCase {
    std::vector<std::string> arguments;
    bool accepted;
    std::function<void(const LogOptions&)> check;
};

} // namespace

// Each case is parsed on its own and, if accepted, applied over options freshly built from the
// same record, so a check sees the file's values for everything its command line does not name.
TEST(LogOptions, CommandLineOverSettings)
{
    SettingsRecord record = DefaultSettingsRecord();
    // The first case expects COM3 from this index 2, so the stored port index is one below the COM
    // number.
    record.portIndex = 2;
    record.baudIndex = 1;
    record.deviceAddress = 7;
    // The first case shows the limit: 99999 comes out as 2000.
    record.readDelayMs = 99999; // out of range in the file: held to the program's limit
    const std::vector<CommandLineCase> cases = {
        {{}, true,
         [](const LogOptions& o) {
             // Nothing given: port, baud and address come from the record, while listen, interval
             // and the web config file keep the program's own defaults.
             EXPECT_EQ(o.port, 3);
             EXPECT_EQ(o.baudIndex, 1);
             EXPECT_EQ(o.addresses, std::vector<int>{7});
             EXPECT_EQ(o.readDelayMs, 2000);
             EXPECT_EQ(o.listen, "127.0.0.1:9466");
             EXPECT_EQ(o.intervalMs, 5000);
             EXPECT_EQ(o.webConfigFile, "");
         }},
        {{"--web.config.file", "/etc/kelvo/log/line1.web.yml"}, true,
         [](const LogOptions& o) { EXPECT_EQ(o.webConfigFile, "/etc/kelvo/log/line1.web.yml"); }},
        {{"--web.config.file=web.yml"}, true, [](const LogOptions& o) { EXPECT_EQ(o.webConfigFile, "web.yml"); }},
        {{"--web.config.file"}, false, {}},
        {{"--web.config.file="}, false, {}},
        {{"--port", "COM12", "--baud", "19200", "--parity", "odd", "--stop-bits", "2"}, true,
         [](const LogOptions& o) {
             EXPECT_EQ(o.port, 12);
             // "19200" is baud index 3, "odd" is parity index 2 and two stop bits is stop-bits
             // index 1, against "E" as parity index 1 in the next case.
             EXPECT_EQ(o.baudIndex, 3);
             EXPECT_EQ(o.parityIndex, 2);
             EXPECT_EQ(o.stopBitsIndex, 1);
         }},
        {{"--port=4", "--parity=E", "--read-delay=0", "--write-delay", "2000"}, true,
         [](const LogOptions& o) {
             // The "--name=value" form is taken as well as the two-word form, and a read delay of
             // 0 is within range.
             EXPECT_EQ(o.port, 4);
             EXPECT_EQ(o.parityIndex, 1);
             EXPECT_EQ(o.readDelayMs, 0);
             EXPECT_EQ(o.writeDelayMs, 2000);
         }},
        {{"--address", "1,2,5", "--csv", "/tmp/h", "--listen", "0.0.0.0:9500", "--interval", "0"}, true,
         [](const LogOptions& o) {
             EXPECT_EQ(o.addresses, (std::vector<int>{1, 2, 5}));
             EXPECT_EQ(o.csvDirectory, "/tmp/h");
             EXPECT_EQ(o.listen, "0.0.0.0:9500");
             EXPECT_EQ(o.intervalMs, 0);
         }},
        {{"--port", "socket://192.0.2.7:4001"}, true,
         [](const LogOptions& o) {
             // A network URL is kept whole as the line's label; its history name replaces the
             // separators with underscores, the scheme's "://" with a single one.
             EXPECT_EQ(o.url, "socket://192.0.2.7:4001");
             EXPECT_EQ(LineLabel(o), "socket://192.0.2.7:4001");
             EXPECT_EQ(HistoryLineName(LineLabel(o)), "socket_192.0.2.7_4001");
         }},
        {{"--port", "modbus-tcp://[2001:db8::7]:502"}, true,
         [](const LogOptions& o) { EXPECT_EQ(HistoryLineName(LineLabel(o)), "modbus-tcp__2001_db8__7__502"); }},
        {{"--port", "rfc2217://gw.example:4002", "--port", "COM2"}, true,
         [](const LogOptions& o) {
             // A later --port wins over an earlier one: the URL given first is cleared and the
             // label is the COM port.
             EXPECT_TRUE(o.url.empty());
             EXPECT_EQ(LineLabel(o), "COM2");
             EXPECT_EQ(HistoryLineName(LineLabel(o)), "COM2");
         }},
        {{"--port", "http://192.0.2.7:4001"}, false, {}},
        {{"--port", "socket://192.0.2.7"}, false, {}},
        {{"--port", "COM0"}, false, {}},
        {{"--port", "COMx"}, false, {}},
        {{"--baud", "115200"}, false, {}},
        {{"--parity", "mark"}, false, {}},
        {{"--stop-bits", "3"}, false, {}},
        {{"--read-delay", "-1"}, false, {}},
        {{"--address", "1,,2"}, false, {}},
        {{"--address", "1,1"}, false, {}},
        {{"--address", "248"}, false, {}},
        {{"--listen", "localhost"}, false, {}},
        {{"--csv"}, false, {}},
        {{"--verbose"}, false, {}},
    };
    for (const CommandLineCase& c : cases) {
        std::string line;
        for (const std::string& argument : c.arguments)
            line += argument + " ";
        SCOPED_TRACE(line);
        const ParsedCommandLine parsed = ParseCommandLine(c.arguments);
        // A refused case must carry an error message, and an accepted one must carry none.
        EXPECT_EQ(parsed.error.empty(), c.accepted) << parsed.error;
        if (!c.accepted)
            continue;
        // Rebuilt for each case so that one case's overrides never reach the next.
        LogOptions options = OptionsFromSettings(record);
        ApplyOverrides(parsed, options);
        c.check(options);
    }
}

// The defaults a missing Kelvo.dat leaves in use are those the options did not give, named.
TEST(LogOptions, DefaultsInUseAreThoseNoOptionGave)
{
    // Built from the stock record, standing for a missing Kelvo.dat.
    const LogOptions defaults = OptionsFromSettings(DefaultSettingsRecord());
    const struct {
        std::vector<std::string> arguments;
        // The names DefaultsInUse must return, compared as a whole vector, so both wording and
        // order count.
        std::vector<std::string> used;
    } cases[] = {
        {{},
         {"COM1", "2400 bit/s", "parity none", "1 stop bit", "address 1", "read delay 10 ms", "write delay 50 ms"}},
        {{"--port", "socket://192.0.2.7:4001", "--baud", "9600", "--parity", "even", "--stop-bits", "2", "--address",
          "3", "--read-delay", "5", "--write-delay", "5"},
         {}},
        {{"--port", "COM3", "--baud", "9600", "--address", "2,3"},
         {"parity none", "1 stop bit", "read delay 10 ms", "write delay 50 ms"}},
    };
    for (const auto& c : cases) {
        const ParsedCommandLine parsed = ParseCommandLine(c.arguments);
        ASSERT_TRUE(parsed.error.empty()) << parsed.error;
        // In the third case port, baud and address are given, so only parity, stop bits and both
        // delays remain named.
        EXPECT_EQ(DefaultsInUse(parsed, defaults), c.used);
    }
}

// The stored address reaches the relay by its low 8 bits, as in the program: a file holding 257
// polls slave 1, not a clamped 247.
TEST(LogOptions, StoredAddressGoesByItsLow8Bits)
{
    const struct {
        std::int32_t stored;
        int polled;
    } cases[] = {{1, 1}, {247, 247}, {257, 1}, {511, 255}, {-255, 1}};
    for (const auto& c : cases) {
        // Value-initialised, so every other field is zero and only the address differs between
        // cases.
        SettingsRecord record{};
        record.deviceAddress = c.stored;
        // Only the low byte counts: 257 is 0x101 and gives 1, 511 is 0x1FF and gives 255, and -255
        // in two's complement ends in 0x01 and gives 1.
        EXPECT_EQ(OptionsFromSettings(record).addresses, std::vector<int>{c.polled}) << c.stored;
    }
}

TEST(LogOptions, HistoryDirectoryFollowsXdgStateHome)
{
    // An absolute XDG_STATE_HOME is used as is, with "kelvo" appended.
    setenv("XDG_STATE_HOME", "/srv/state", 1);
    EXPECT_EQ(DefaultCsvDirectory(), "/srv/state/kelvo");
    setenv("XDG_STATE_HOME", "relative", 1); // not absolute: ignored, as XDG asks
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(DefaultCsvDirectory(), "/home/u/.local/state/kelvo");
    // Unset falls back to HOME in the same way as a relative value.
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(DefaultCsvDirectory(), "/home/u/.local/state/kelvo");
}

TEST(LogOptions, HelpNamesEveryOption)
{
    // "--help" only sets the help flag, while the usage text must name every option by substring.
    EXPECT_TRUE(ParseCommandLine({"--help"}).help);
    for (const char* option : {"--port", "--baud", "--parity", "--stop-bits", "--read-delay", "--write-delay",
                               "--address", "--csv", "--listen", "--interval", "--settings-dir", "--web.config.file"})
        EXPECT_NE(UsageText().find(option), std::string::npos) << option;
}

} // namespace kelvo::log
