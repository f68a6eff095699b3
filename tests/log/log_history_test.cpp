// kelvo-log against the relay simulator: what lands in the history, on standard error and on the
// port, with the real tool, the real link library and a relay on a pseudo-terminal.
#include "log_tool_fixture.h"

#include <KelvoLink.h>

#include "relay_register.h"
#include "settings_file.h"
#include "settings_record.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace kelvo::logtest {

namespace {

using namespace std::chrono_literals;


struct Moment {
    const char* name;
    std::function<void(sim::RelayModel&)> change;
    // The cells after the time: four temperatures and maxima, sixteen alarm states, answered.
    const char* cells;
};

} // namespace

// Each moment is applied to the relay and stays; the row of the next cycle that began after it
// must hold exactly what the relay held then. The relay starts at 21/25, 24/27, 26/29, 28/31
// with alarm at 80, trip at 90, ventilation at 45 on channels 1 to 3.
TEST_F(LogToolTest, RowsHoldWhatTheRelayHeldAtEachMoment)
{
    StartRelay();
    StartTool();
    const std::vector<Moment> moments = {
        {"as it starts", [](sim::RelayModel&) {}, "21,25,24,27,26,29,28,31,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1"},
        {"sensor 1 at 50: ventilation", [](sim::RelayModel& m) { m.SetTemperature(1, 50); },
         "50,50,24,27,26,29,28,31,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,1"},
        {"sensor 2 at 95: trip, alarm, ventilation", [](sim::RelayModel& m) { m.SetTemperature(2, 95); },
         "50,50,95,95,26,29,28,31,0,0,1,0,1,1,1,0,0,0,0,0,0,0,0,0,1"},
        {"sensor 3 off: its cells empty", [](sim::RelayModel& m) { m.Set(SensorEnabledRegister(3), 0); },
         "50,50,95,95,,,28,31,0,0,1,0,1,1,1,0,,,,,0,0,0,0,1"},
        {"sensor 4 at -12 and failed",
         [](sim::RelayModel& m) {
             m.SetTemperature(4, -12);
             m.SetFailure(4, 0x0002);
         },
         "50,50,95,95,,,-12,31,0,0,1,0,1,1,1,0,,,,,0,0,0,1,1"},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        moment.change(Relay().Model());
        const std::optional<CsvRow> row = NextCleanRow(1, kRowWait);
        ASSERT_TRUE(row.has_value()) << ErrorOutput();
        EXPECT_EQ(row->cells, moment.cells);
    }

    // A relay that no longer answers: a row of nothing but "did not answer".
    Relay().Faults().SetSilent(true);
    std::optional<CsvRow> silent;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const CsvRow& row : Rows(1)) {
                if (row.cells.ends_with(",0"))
                    silent = row;
            }
            return silent.has_value();
        },
        kRowWait));
    EXPECT_EQ(silent->cells, ",,,,,,,,,,,,,,,,,,,,,,,,0");
    EXPECT_EQ(StopTool(), 0);
    EXPECT_TRUE(ValidHistoryFile(CsvFile(1)));
}

// With no option for the line, the tool takes the program's Kelvo.dat: port, speed, address
// and delays; it leaves the file as it was.
TEST_F(LogToolTest, TheLineComesFromKelvoDat)
{
    StartRelay(4);
    Relay().Model().SetTemperature(2, 44);
    SettingsRecord record = DefaultSettingsRecord();
    record.portIndex = kLogCom - 1;
    record.baudIndex = 3; // 19200 bit/s
    record.deviceAddress = 4;
    record.readDelayMs = 5;
    const std::filesystem::path settings = home / "Kelvo.dat";
    ASSERT_TRUE(WriteSettingsFile(settings.string(), record));
    const auto written = std::filesystem::last_write_time(settings);
    StartToolWith({"--settings-dir", home.string(), "--csv", CsvDirectory().string(), "--listen", "127.0.0.1:0",
                   "--interval", "0"});
    const std::optional<CsvRow> row = NextCleanRow(4, kRowWait);
    ASSERT_TRUE(row.has_value()) << ErrorOutput();
    EXPECT_EQ(row->cells, "21,25,44,44,26,29,28,31,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1");
    EXPECT_EQ(StopTool(), 0);
    EXPECT_EQ(std::filesystem::last_write_time(settings), written);
}

TEST_F(LogToolTest, TwoRelaysOnOneLineEachInItsOwnFile)
{
    StartRelay(1, {2});
    Relay().Model().SetTemperature(1, 33);
    sim::RelayModel& second = *Relay().ModelAt(2);
    second.SetTemperature(1, 66);
    second.Set(SensorEnabledRegister(4), 0);
    StartTool({"--address", "1,2"});

    const std::optional<CsvRow> first = NextCleanRow(1, kRowWait);
    const std::optional<CsvRow> other = NextCleanRow(2, kRowWait);
    ASSERT_TRUE(first && other) << ErrorOutput();
    EXPECT_EQ(first->cells, "33,33,24,27,26,29,28,31,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1");
    EXPECT_EQ(other->cells, "66,66,24,27,26,29,,,0,0,1,0,0,0,0,0,0,0,0,0,,,,,1");
    EXPECT_EQ(StopTool(), 0);
    EXPECT_TRUE(ValidHistoryFile(CsvFile(1)));
    EXPECT_TRUE(ValidHistoryFile(CsvFile(2)));
}

TEST_F(LogToolTest, AnEpisodeIsOneLineAtItsStartAndOneAtItsEnd)
{
    StartRelay();
    StartTool();
    ASSERT_TRUE(NextCleanRow(1, kRowWait)) << ErrorOutput();
    Relay().Model().SetTemperature(2, 92); // trip, alarm and ventilation of sensor 2
    ASSERT_TRUE(NextCleanRow(1, kRowWait));
    ASSERT_TRUE(NextCleanRow(1, kRowWait)); // a second cycle in the episode adds no line
    Relay().Model().SetTemperature(2, 84); // trip ends at 90 - 5; alarm and ventilation go on
    ASSERT_TRUE(NextCleanRow(1, kRowWait));
    EXPECT_EQ(StopTool(), 0);

    std::vector<std::string> episodes;
    std::istringstream errors(ErrorOutput());
    for (std::string line; std::getline(errors, line);) {
        if (line.find("episode") != std::string::npos)
            episodes.push_back(line.substr(line.find(" relay ")));
    }
    const std::vector<std::string> expected = {
        " relay 1 sensor 2 trip: episode start",
        " relay 1 sensor 2 alarm: episode start",
        " relay 1 sensor 2 ventilation: episode start",
        " relay 1 sensor 2 trip: episode end",
    };
    EXPECT_EQ(episodes, expected) << ErrorOutput();
}

TEST_F(LogToolTest, SigtermEndsWithinASecondAndEveryRowIsWhole)
{
    StartRelay(1, {2});
    StartTool({"--address", "1,2"});
    ASSERT_TRUE(NextCleanRow(2, kRowWait)) << ErrorOutput();
    const std::size_t rows = Rows(1).size();
    EXPECT_EQ(StopTool(1000ms), 0);
    EXPECT_GE(Rows(1).size(), rows);
    EXPECT_TRUE(ValidHistoryFile(CsvFile(1)));
    EXPECT_TRUE(ValidHistoryFile(CsvFile(2)));
}

// Killed at arbitrary moments while it writes as fast as the line allows, and started again on
// the same files: every file is whole each time.
TEST_F(LogToolTest, KillNineAtAnyMomentLeavesEveryFileValid)
{
    StartRelay(1, {2});
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        StartTool({"--address", "1,2"});
        const std::size_t before = Rows(2).size();
        ASSERT_TRUE(WaitFor([&] { return Rows(2).size() > before; }, kRowWait)) << ErrorOutput();
        std::this_thread::sleep_for(std::chrono::milliseconds(37 * round));
        KillTool();
        EXPECT_TRUE(ValidHistoryFile(CsvFile(1)));
        EXPECT_TRUE(ValidHistoryFile(CsvFile(2)));
    }
}

// What a kill in the middle of a write could leave: a row without its line end. The next start
// cuts it away before the first new row.
TEST_F(LogToolTest, ARowCutShortByAnEarlierKillIsTakenAway)
{
    StartRelay();
    std::filesystem::create_directories(CsvDirectory());
    const std::string whole =
        "2024-03-07T09:05:03.250+01:00,21,25,24,27,26,29,28,31,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1\n";
    {
        std::ofstream file(CsvFile(1), std::ios::binary);
        file << "time,temperature_1,maximum_1,temperature_2,maximum_2,temperature_3,maximum_3,temperature_4,"
                "maximum_4,trip_1,alarm_1,ventilation_1,failure_1,trip_2,alarm_2,ventilation_2,failure_2,trip_3,"
                "alarm_3,ventilation_3,failure_3,trip_4,alarm_4,ventilation_4,failure_4,answered\n"
             << whole << "2024-03-07T09:05:04.250+01:00,21,25,2";
    }
    StartTool();
    ASSERT_TRUE(NextCleanRow(1, kRowWait)) << ErrorOutput();
    EXPECT_EQ(StopTool(), 0);
    EXPECT_TRUE(ValidHistoryFile(CsvFile(1)));
    const std::vector<std::string> lines = Lines(CsvFile(1));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1] + "\n", whole);
    EXPECT_TRUE(lines[2].find("+01:00,21,25,2,") == std::string::npos);
}

// The port held as the program holds it: the real link library in this process opens it. The
// tool says so once, keeps away from it, and takes it once it is free.
TEST_F(LogToolTest, APortHeldByKelvoIsReportedOnceAndTakenOnceFree)
{
    StartRelay();
    void* library = ::dlopen(KELVO_LINK_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const auto open = reinterpret_cast<KelvoCOM_OpenFn>(::dlsym(library, "fnCOM_Open"));
    const auto close = reinterpret_cast<KelvoCOM_CloseFn>(::dlsym(library, "fnCOM_Close"));
    ASSERT_TRUE(open && close);
    constexpr int kBaud19200Index = 3;
    ASSERT_EQ(open(kLogCom, kBaud19200Index, 0, 0, 0), 0);

    StartTool();
    // Named as the system tells: here the program holding it is this test.
    const std::string held = "is in use by another program: log_tool_test (PID " + std::to_string(::getpid()) + ")";
    ASSERT_TRUE(WaitFor([&] { return ErrorOutput().find(held) != std::string::npos; }, kRowWait)) << ErrorOutput();
    // Two more tries pass while the port stays held; nothing of the relay is asked meanwhile.
    std::this_thread::sleep_for(7s);
    EXPECT_TRUE(Relay().Log().Records().empty());
    EXPECT_FALSE(std::filesystem::exists(CsvFile(1)));

    close();
    ::dlclose(library);
    ASSERT_TRUE(NextCleanRow(1, kRowWait)) << ErrorOutput();
    EXPECT_EQ(StopTool(), 0);

    const std::string errors = ErrorOutput();
    EXPECT_EQ(errors.find(held), errors.rfind(held)) << errors;
    EXPECT_EQ(errors.find("Ошибка"), std::string::npos) << errors;
    EXPECT_NE(errors.find("COM5 is open"), std::string::npos) << errors;
}

} // namespace kelvo::logtest
