// The status page's answers made from what the poll loop recorded and from history files on disk:
// nothing stale shown as current, and a day of rows read back whole.
#include "csv_history.h"
#include "history_reader.h"
#include "status_page.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kelvo::log {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Gives each test a directory under the system temporary path named after the process id, so
// concurrent test processes do not share history files; the destructor removes it with everything
// in it.
class TempDirectory {
public:
    TempDirectory()
        : path(std::filesystem::temp_directory_path() / ("kelvo-status-page-" + std::to_string(::getpid())))
    {
        // Removing first clears anything an earlier process with the same id left behind, which
        // ReadHistory would otherwise pick up as rows.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDirectory() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

// Builds a cycle in which every sensor is enabled and read: sensor index i has temperature 20 + i
// and maximum 30 + i with no alarm states, so index 2 gives 22 and 32, and the TripOnTemp register
// holds 90.
CycleRecord Answering(int address, Clock::time_point time)
{
    CycleRecord record;
    record.address = address;
    record.time = time;
    record.reads = 24;
    for (std::size_t i = 0; i < kSensorCount; ++i) {
        record.sensorEnabled[i] = true;
        record.temperature[i] = 20 + int(i);
        record.maximum[i] = 30 + int(i);
        record.states[i] = AlarmStates{};
    }
    record.plain[RelayRegister::TripOnTemp] = 90;
    return record;
}

// ParseIsoTime must take back what IsoLocalTime writes, keep the milliseconds and apply the
// offset: 09:05:03.250 at +01:00 and 03:35:03.250 at -04:30 both name 08:05:03.250 at +00:00, so
// all three give the same count.
TEST(IsoTime, ReadsBackWhatTheHistoryWrites)
{
    const auto now = Clock::time_point(std::chrono::milliseconds(1709798703250));
    EXPECT_EQ(ParseIsoTime(IsoLocalTime(now)), 1709798703250);

    // A Z suffix, anything after the offset, a word and an empty string are each rejected with
    // nullopt rather than read in part.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"2024-03-07T09:05:03.250+01:00", 1709798703250},
        {"2024-03-07T03:35:03.250-04:30", 1709798703250},
        {"2024-03-07T08:05:03.250+00:00", 1709798703250},
        {"2024-03-07T08:05:03.250Z", std::nullopt},
        {"2024-03-07T08:05:03.250+00:00,21", std::nullopt},
        {"time", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ParseIsoTime(text), expected) << text;
}

TEST(HistoryReader, ReadsTheLastDayAcrossDayFilesAndPassesOverWhatIsNotAWholeRow)
{
    TempDirectory directory;
    const Clock::time_point now = Clock::now();
    // Each row is the ISO local time followed by the cells and ended with a line break.
    const auto rowAt = [](Clock::time_point time, const std::string& cells) { return IsoLocalTime(time) + cells + "\n"; };
    const std::string answered = ",21,25,,,,,,,0,0,0,0,,,,,,,,,,,,,1";
    // A silent row has every value cell empty; it must still read back, as a point that did not
    // answer and has no temperature.
    const std::string silent = ",,,,,,,,,,,,,,,,,,,,,,,,,0";
    std::map<std::string, std::string> files;
    // With a window of now - 24h to now, the row 25 h old is left out and the other three come
    // back, oldest first.
    const std::vector<std::pair<Clock::time_point, std::string>> rows = {
        {now - 25h, answered}, // older than a day
        {now - 23h, answered},
        {now - 2h, silent},
        {now - 1h, answered},
    };
    // Rows go to the file of their local day, so rows from 23 h and 25 h ago may sit in an earlier
    // file than today's; each file begins with the CSV header.
    for (const auto& [time, cells] : rows) {
        std::string& text = files[LocalDay(time)];
        if (text.empty())
            text = CsvHeader();
        text += rowAt(time, cells);
    }
    files[LocalDay(now)] += IsoLocalTime(now - 1s) + ",21,25,"; // a row cut short, no line end
    for (const auto& [day, text] : files)
        std::ofstream(HistoryFilePath(directory.path.string(), "COM3", 3, day)) << text;

    // The reader passes over the row cut short at the end of today's file, so three points come
    // back, not four.
    const std::vector<HistoryPoint> points = ReadHistory(directory.path.string(), "COM3", 3, now - 24h, now);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].temperature[0], 21);
    EXPECT_FALSE(points[1].answered);
    EXPECT_EQ(points[1].temperature[0], std::nullopt);
    EXPECT_TRUE(points[2].answered);
    EXPECT_LT(points[0].epochMs, points[1].epochMs);
    // Files exist only for address 3, so address 4 reads nothing.
    EXPECT_TRUE(ReadHistory(directory.path.string(), "COM3", 4, now - 24h, now).empty());
}

// The directory member is declared before the page, so it exists when the page is built and is
// removed only after the page is destroyed.
class StatusPageTest : public ::testing::Test {
protected:
    TempDirectory directory;
    // Addresses 1 and 2 are configured, so the state lists address 2 even though no test records a
    // cycle for it.
    StatusPage page{{"COM3", {1, 2}, directory.path.string(), 1s, "/nonexistent/chart.js"}};
};

TEST_F(StatusPageTest, StateShowsOnlyWhatTheLastCurrentCycleBrought)
{
    const Clock::time_point now = Clock::now();
    // The cycle is 1 s old, so the relay counts as current and its values show.
    CycleRecord record = Answering(1, now - 1s);
    record.sensorEnabled[1] = false; // sensor 2 switched off: its block was not read
    record.temperature[1].reset();
    record.maximum[1].reset();
    record.states[1].reset();
    // Sensor 3 stays enabled and keeps its maximum of 32, so only its temperature shows as null.
    record.temperature[2].reset(); // sensor 3's temperature read failed
    record.states[3] = DecodeState(StateTripBit);
    page.Record(record);

    const std::string state = page.StateJson(now);
    EXPECT_NE(state.find("\"line\":\"COM3\""), std::string::npos);
    EXPECT_NE(state.find(R"("sensors":[{"enabled":true,"temperature":20,"maximum":30,)"), std::string::npos) << state;
    EXPECT_NE(state.find(R"({"enabled":false,"temperature":null,"maximum":null,"alarms":null})"), std::string::npos) << state;
    EXPECT_NE(state.find(R"({"enabled":true,"temperature":null,"maximum":32,)"), std::string::npos) << state;
    EXPECT_NE(state.find(R"("trip":true,"alarm":false)"), std::string::npos) << state;
    // tripOn comes from the TripOnTemp register set by Answering; tripDiff was never set and shows
    // null.
    EXPECT_NE(state.find(R"("tripOn":90,"tripDiff":null)"), std::string::npos) << state;
    // Address 2 never answered: not current, with no cycle and no answer.
    EXPECT_NE(state.find(R"({"address":2,"current":false,"lastCycle":null,"lastAnswer":null})"), std::string::npos) << state;
}

TEST_F(StatusPageTest, ASilentRelayKeepsItsLastAnswerAndAnOldCycleShowsNoValues)
{
    const Clock::time_point now = Clock::now();
    // The answering cycle is timed now - 3s; the silent one that follows is timed now - 1s.
    page.Record(Answering(1, now - 3s), now - 2s);
    CycleRecord silent;
    silent.address = 1;
    silent.time = now - 1s;
    silent.reads = 12;
    silent.failedReads = 12;
    page.Record(silent, now);

    const std::string state = page.StateJson(now);
    EXPECT_NE(state.find("\"answered\":false"), std::string::npos) << state;
    // lastAnswer keeps the time of the last answering cycle, now - 3s, after a silent cycle came
    // in.
    EXPECT_NE(state.find("\"lastAnswer\":{\"ms\":" + std::to_string((now - 3s).time_since_epoch() / 1ms)), std::string::npos) << state;
    EXPECT_NE(state.find(R"("temperature":null)"), std::string::npos) << state;

    // A minute after the last cycle the relay is no longer current, and its sensors and settings
    // are left out entirely rather than shown stale.
    const std::string later = page.StateJson(now + 1min);
    EXPECT_NE(later.find("\"current\":false"), std::string::npos) << later;
    EXPECT_EQ(later.find("\"sensors\""), std::string::npos) << later;
    EXPECT_EQ(later.find("\"settings\""), std::string::npos) << later;
}

// Two cycles one round apart set the round length; a relay stays current for three rounds after
// its last cycle but never less than 15 s: with 1 s rounds 14 s is current and 16 s is not, with
// 20 s rounds 50 s is and 70 s is not.
TEST_F(StatusPageTest, ARelayStaysCurrentForAFewOfItsRoundsHoweverLongTheyTake)
{
    // Three silent relays take about 20 s a round at the default interval.
    const Clock::time_point now = Clock::now();
    struct Case {
        std::chrono::seconds round;
        std::chrono::seconds sinceLast;
        bool current;
    };
    const Case cases[] = {
        {1s, 14s, true},  {1s, 16s, false}, // never less than 15 s
        {20s, 50s, true}, {20s, 70s, false}, // three rounds
    };
    for (const Case& c : cases) {
        page.Record(Answering(1, now - c.round), now - c.round);
        page.Record(Answering(1, now), now);
        const std::string state = page.StateJson(now + c.sinceLast);
        EXPECT_EQ(state.find("\"address\":1,\"current\":true") != std::string::npos, c.current)
            << c.round.count() << " s rounds, " << c.sinceLast.count() << " s since the last: " << state;
    }
}

// The page reads back the files the history writes, for a serial line and for network lines,
// whose names the files carry changed.
TEST_F(StatusPageTest, HistoryCarriesRowsAfterTheLastOneTheBrowserHas)
{
    // Each line gets its own directory, page and CsvHistory built on the same line name, so the
    // page must find the files the history named from it, including names with colons, slashes and
    // brackets.
    for (const char* line : {"COM3", "socket://127.0.0.1:4997", "modbus-tcp://[2001:db8::7]:502"}) {
        SCOPED_TRACE(line);
        const TempDirectory lineDirectory;
        const StatusPage linePage({line, {1, 2}, lineDirectory.path.string(), 1s, "/nonexistent/chart.js"});
        CsvHistory history(lineDirectory.path.string(), line, [](const std::string&) {});
        const Clock::time_point now = Clock::now();
        std::string error;
        // Three cycles of address 2 are written, 3 s, 2 s and 1 s before now, oldest first.
        for (int i = 3; i >= 1; --i)
            ASSERT_TRUE(history.Append(Answering(2, now - std::chrono::seconds(i)), error)) << error;

        // From the start of the epoch all three rows come back; a row array ends in Answering's
        // temperatures 20 to 23, and the outer array makes the fourth bracket.
        const std::string all = linePage.HistoryJson(2, Clock::time_point(), now);
        EXPECT_NE(all.find(",20,21,22,23]"), std::string::npos) << all;
        EXPECT_EQ(std::count(all.begin(), all.end(), '['), 4) << all;

        // Asking for rows after now - 2s returns only the row written 1 s before now: one row
        // array plus the outer one.
        const std::string newer = linePage.HistoryJson(2, now - 2s, now);
        EXPECT_EQ(std::count(newer.begin(), newer.end(), '['), 2) << newer;
    }
}

} // namespace

} // namespace kelvo::log
