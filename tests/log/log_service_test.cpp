// kelvo-log as a service that is left alone: it never writes the program's settings, keeps to
// its own line and its history files, writes only regular files of its own, keeps writing when a
// day file is moved away or the disk was full, and starts a new file at local midnight.
#include "log_tool_fixture.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace kelvo::logtest {

namespace {

using namespace std::chrono_literals;


// Every file under `directory` with its bytes, for a comparison byte for byte.
std::map<std::string, std::string> Contents(const std::filesystem::path& directory)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        files[entry.path().string()] = text.str();
    }
    return files;
}

std::uintmax_t SizeOf(const std::filesystem::path& file)
{
    std::error_code missing;
    const std::uintmax_t size = std::filesystem::file_size(file, missing);
    return missing ? 0 : size;
}

} // namespace

// The settings directory stays exactly as it was, whether Kelvo.dat is missing or damaged: the
// tool runs on the defaults and its options, and says so once.
TEST_F(LogToolTest, KelvoDatIsOnlyEverRead)
{
    struct Case {
        const char* name;
        const char* content; // null: no file at all
    };
    const Case cases[] = {{"missing", nullptr}, {"damaged", "[system]\nsettings=0102zz\n"}};
    StartRelay();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path settings = home / c.name;
        std::filesystem::create_directories(settings);
        if (c.content != nullptr)
            std::ofstream(settings / "Kelvo.dat", std::ios::binary) << c.content;
        const auto before = Contents(settings);
        const auto touched = std::filesystem::last_write_time(settings);

        std::vector<std::string> arguments = ToolArguments();
        arguments[1] = settings.string(); // --settings-dir
        StartToolWith(arguments);
        ASSERT_TRUE(NextCleanRow(1, kRowWait)) << ErrorOutput();
        EXPECT_EQ(StopTool(), 0);

        EXPECT_EQ(Contents(settings), before);
        EXPECT_EQ(std::filesystem::last_write_time(settings), touched);
        EXPECT_EQ(Count(ErrorOutput(), "no usable Kelvo.dat in " + settings.string()), 1u) << ErrorOutput();
        std::filesystem::remove(home / "stderr.txt");
    }
}

// A second kelvo-log on the same line says so and ends with a failure; the first one goes on
// undisturbed. (Two lines share a history directory: log_words_test.cpp.)
TEST_F(LogToolTest, OneToolPerLine)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments; // after the first tool's own
        const char* says;
    };
    StartRelay();
    StartTool();
    ASSERT_TRUE(NextCleanRow(1, kRowWait)) << ErrorOutput();
    const std::string otherHistory = (home / "other-history").string();
    const Case cases[] = {
        {"same line, other history", {"--csv", otherHistory}, "is watched by another kelvo-log already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = ToolArguments();
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::string errors;
        EXPECT_EQ(RunOtherTool(arguments, errors), 1);
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
    }
    ASSERT_TRUE(NextCleanRow(1, kRowWait)) << ErrorOutput();
    EXPECT_EQ(StopTool(), 0);
    EXPECT_TRUE(ValidHistoryFile(CsvFile(1)));
}

// Something other than a regular file under a day file's name is never written through: the
// tool says why and goes on polling.
TEST_F(LogToolTest, OnlyRegularFilesAreWritten)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& file, const std::filesystem::path& aside)> plant;
        const char* says;
    };
    const Case cases[] = {
        {"symbolic link",
         [](const std::filesystem::path& file, const std::filesystem::path& aside) {
             std::ofstream(aside / "elsewhere.txt") << "not history\n";
             std::filesystem::create_symlink(aside / "elsewhere.txt", file);
         },
         "a symbolic link, not followed"},
        {"FIFO", [](const std::filesystem::path& file, const std::filesystem::path&) { ::mkfifo(file.c_str(), 0644); },
         "not a regular file, not written"},
    };
    StartRelay();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(CsvDirectory());
        c.plant(CsvFile(1), home);
        StartTool();
        ASSERT_TRUE(WaitFor([&] { return ErrorOutput().find(c.says) != std::string::npos; }, kRowWait))
            << ErrorOutput();
        const std::size_t asked = Relay().Log().Records().size();
        EXPECT_TRUE(WaitFor([&] { return Relay().Log().Records().size() > asked + 40; }, kRowWait));
        EXPECT_EQ(Metric("kelvo_relay_up{relay=\"1\"}"), 1.0);
        EXPECT_EQ(StopTool(), 0);
        EXPECT_EQ(Count(ErrorOutput(), c.says), 1u) << ErrorOutput();
        if (std::filesystem::exists(home / "elsewhere.txt")) {
            EXPECT_EQ(SizeOf(home / "elsewhere.txt"), std::string("not history\n").size());
        }
        std::filesystem::remove(CsvFile(1));
        std::filesystem::remove(home / "stderr.txt");
    }
}

// A day file moved away (by a person, by a rotation) gets no more rows; a new one takes them.
TEST_F(LogToolTest, AMovedDayFileIsStartedAgain)
{
    StartRelay();
    StartTool();
    ASSERT_TRUE(NextCleanRow(1, kRowWait)) << ErrorOutput();
    const std::filesystem::path moved = home / "moved.csv";
    std::filesystem::rename(CsvFile(1), moved);
    ASSERT_TRUE(WaitFor([&] { return Rows(1).size() >= 3; }, kRowWait)) << ErrorOutput();
    const std::uintmax_t movedSize = SizeOf(moved);
    const std::size_t rows = Rows(1).size();
    ASSERT_TRUE(WaitFor([&] { return Rows(1).size() >= rows + 3; }, kRowWait));
    EXPECT_EQ(SizeOf(moved), movedSize);
    EXPECT_EQ(StopTool(), 0);
    EXPECT_TRUE(ValidHistoryFile(moved));
    EXPECT_TRUE(ValidHistoryFile(CsvFile(1)));
    EXPECT_EQ(Count(ErrorOutput(), "was moved or removed; a new one is started"), 1u) << ErrorOutput();
}

// A history on a small file system of its own that fills up: reported once, polling goes on,
// and the rows come again, whole, once there is room.
TEST_F(LogToolTest, AFullDiskIsReportedAndWritingResumesWithRoom)
{
    std::filesystem::create_directories(CsvDirectory());
    ASSERT_EQ(::mount("tmpfs", CsvDirectory().c_str(), "tmpfs", 0, "size=256k"), 0)
        << "a tmpfs of its own needs root: " << std::strerror(errno);
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{CsvDirectory()};
    StartRelay();
    StartTool();
    ASSERT_TRUE(NextCleanRow(1, kRowWait)) << ErrorOutput();

    // Whatever room is left goes to a filler.
    const std::filesystem::path filler = CsvDirectory() / "filler";
    {
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        for (char byte = 'x'; ::write(fd, &byte, 1) == 1;) {
        }
        ::close(fd);
    }
    ASSERT_TRUE(WaitFor([&] { return ErrorOutput().find("No space left on device") != std::string::npos; }, kRowWait))
        << ErrorOutput();
    const std::size_t asked = Relay().Log().Records().size();
    EXPECT_TRUE(WaitFor([&] { return Relay().Log().Records().size() > asked + 40; }, kRowWait));

    std::filesystem::remove(filler);
    ASSERT_TRUE(WaitFor([&] { return ErrorOutput().find("history is written again") != std::string::npos; }, kRowWait))
        << ErrorOutput();
    ASSERT_TRUE(NextCleanRow(1, kRowWait));
    EXPECT_EQ(StopTool(), 0);
    EXPECT_TRUE(ValidHistoryFile(CsvFile(1)));
    EXPECT_EQ(Count(ErrorOutput(), "No space left"), 1u) << ErrorOutput();
}

// Local midnight, brought a few seconds close with a time zone of the test's own: the rows
// before it end the old day's file, the rows after it begin the new day's.
TEST_F(LogToolTest, LocalMidnightStartsTheNextDaysFile)
{
    constexpr long kDay = 24 * 3600;
    constexpr long kSecondsToMidnight = 6;
    const long now = long(std::time(nullptr));
    // Local time = UTC + offset, with the offset that puts local midnight kSecondsToMidnight away.
    long offset = ((kDay - kSecondsToMidnight - now % kDay) % kDay + kDay) % kDay;
    if (offset > kDay / 2)
        offset -= kDay;
    const long magnitude = offset < 0 ? -offset : offset;
    char zone[64];
    // POSIX TZ counts west of Greenwich as positive: the sign is the other way round.
    std::snprintf(zone, sizeof zone, "KLV%c%02ld:%02ld:%02ld", offset > 0 ? '-' : '+', magnitude / 3600,
                  magnitude / 60 % 60, magnitude % 60);
    const auto dayOf = [&](long at) {
        const std::time_t local = std::time_t(at + offset);
        std::tm parts{};
        ::gmtime_r(&local, &parts);
        char day[16];
        std::strftime(day, sizeof day, "%Y-%m-%d", &parts);
        return std::string(day);
    };
    const std::string before = dayOf(now);
    const std::string after = dayOf(now + kSecondsToMidnight + 1);
    ASSERT_NE(before, after);
    const auto file = [&](const std::string& day) { return CsvDirectory() / ("COM5-relay-1-" + day + ".csv"); };

    StartRelay();
    ::setenv("TZ", zone, 1);
    StartTool();
    ::unsetenv("TZ");
    ASSERT_TRUE(WaitFor([&] { return Lines(file(after)).size() >= 3; }, kRowWait)) << ErrorOutput();
    EXPECT_EQ(StopTool(), 0);
    const std::vector<std::string> old = Lines(file(before));
    ASSERT_GE(old.size(), 2u) << "no row before midnight";
    for (std::size_t i = 1; i < old.size(); ++i)
        EXPECT_TRUE(old[i].starts_with(before + "T23:59:5")) << old[i];
    const std::vector<std::string> rows = Lines(file(after));
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_TRUE(rows[i].starts_with(after + "T00:00:")) << rows[i];
    EXPECT_TRUE(ValidHistoryFile(file(before)));
    EXPECT_TRUE(ValidHistoryFile(file(after)));
}

} // namespace kelvo::logtest
