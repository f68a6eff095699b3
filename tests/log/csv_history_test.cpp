// The history file on disk: the row's cells, the time's form, and the mending of a file whose
// last row was cut short.
#include "csv_history.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelvo::log {

namespace {

std::string ReadWhole(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(CsvHistory, RowAndTimeInLocalTimeWithOffset)
{
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    CycleRecord record;
    record.address = 2;
    // 2024-03-07 08:05:03.250 UTC is 09:05:03.250 in Berlin (UTC+1 in March before the change).
    record.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1709798703250));
    record.temperature = {21, -40, std::nullopt, 0};
    record.maximum = {25, -40, std::nullopt, std::nullopt};
    record.states[0] = DecodeState(0x0004);
    record.states[1] = DecodeState(0x001F);
    record.states[3] = DecodeState(0x0000);
    record.reads = 21;
    record.failedReads = 1;
    EXPECT_EQ(CsvRow(record), "2024-03-07T09:05:03.250+01:00,21,25,-40,-40,,,0,,1,0,0,0,1,1,1,1,,,,,0,0,0,0,1\n");
    record.failedReads = 21;
    EXPECT_TRUE(CsvRow(record).ends_with(",0\n"));
    setenv("TZ", "America/St_Johns", 1); // a half-hour offset, west of UTC
    tzset();
    EXPECT_EQ(IsoLocalTime(record.time), "2024-03-07T04:35:03.250-03:30");
    EXPECT_EQ(LocalDay(record.time), "2024-03-07");
    unsetenv("TZ");
    tzset();
}

TEST(CsvHistory, APartialLastLineIsCutBack)
{
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "kelvo-csv-cut.csv";
    const struct {
        std::string before;
        std::string after;
    } cases[] = {
        {"", ""},
        {"h\n", "h\n"},
        {"h\nrow 1\n", "h\nrow 1\n"},
        {"h\nrow 1\nrow", "h\nrow 1\n"},
        {"h\nro", "h\n"},
        {"hea", ""},
        {"h\n" + std::string(10000, 'x'), "h\n"}, // a remnant longer than one chunk of the search
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.substr(0, 20));
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.before;
        const int fd = ::open(file.c_str(), O_RDWR | O_APPEND);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(CutPartialLastLine(fd));
        ::close(fd);
        EXPECT_EQ(ReadWhole(file), c.after);
    }
    std::filesystem::remove(file);
}

} // namespace kelvo::log
