// Saves that cannot complete: the old file stays whole, nothing is left behind, and the program
// goes on with the record it has in memory.
#include "settings_file.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo {
namespace {

using test::kChildFailed;
using test::kChildOk;
using test::ListDirectory;
using test::ReadFile;
using test::RunInChild;
using test::TempDir;
using test::WriteFile;

using Names = std::vector<std::string>;

// A settings file with a record and a section of its own, and the checks that it outlived a
// save that could not complete.
class AtomicSave : public ::testing::Test {
protected:
    void WriteOldFile(mode_t fileMode, mode_t directoryMode)
    {
        WriteFile(path, old);
        ASSERT_EQ(::chmod(path.c_str(), fileMode), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), directoryMode), 0);
    }

    SettingsRecord ChangedRecord() const
    {
        SettingsRecord record{};
        EXPECT_TRUE(ParseSettingsFile(old, record));
        record.deviceAddress = 9;
        return record;
    }

    void ExpectOldFileAlone() const
    {
        EXPECT_EQ(ReadFile(path), old);
        EXPECT_EQ(ListDirectory(dir.path()), Names{"Kelvo.dat"});
    }

    TempDir dir;
    const std::string path = dir / "Kelvo.dat";
    const std::string old = [] {
        SettingsRecord record = DefaultSettingsRecord();
        record.deviceAddress = 7;
        return "[other]\r\nkeep=1\r\n" + UpdateSettingsFile("", record);
    }();
};

TEST_F(AtomicSave, AnUnwritableDirectoryLeavesTheRecordInMemoryInUse)
{
    WriteOldFile(0644, 0555);
    const int status = RunInChild([&] {
        SettingsRecord record{};
        if (!test::DropRoot() || !LoadSettings(record, dir.path()) || record.deviceAddress != 7)
            return kChildFailed;
        record.deviceAddress = 9;
        SaveSettings(record);
        return record.deviceAddress == 9 && !WriteSettingsFile(path, record) ? kChildOk : kChildFailed;
    });
    EXPECT_EQ(status, kChildOk);
    ExpectOldFileAlone();
}

TEST_F(AtomicSave, AFirstStartInAnUnwritableDirectoryRunsOnTheDefaults)
{
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    const int status = RunInChild([&] {
        SettingsRecord record{};
        if (!test::DropRoot() || LoadSettings(record, dir.path()))
            return kChildFailed;
        return GetStringUtf8(record.settingsPath) == path && record.writeDelayMs == 50 ? kChildOk : kChildFailed;
    });
    EXPECT_EQ(status, kChildOk);
    EXPECT_EQ(ListDirectory(dir.path()), Names{});

    SettingsRecord record{};
    EXPECT_FALSE(LoadSettings(record, dir / "no/such/directory"));
    EXPECT_EQ(record.readDelayMs, 10);
}

// Root may replace any file, so the failing rename is one of a plain user replacing root's file
// in a directory with the sticky bit, where everything before the rename succeeds.
TEST_F(AtomicSave, AFailedRenameLeavesTheOldFileAndNoTemporaryFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to own a file that the saving user may not replace";
    WriteOldFile(0666, 01777);
    const SettingsRecord record = ChangedRecord();
    const int status = RunInChild([&] {
        return test::DropRoot() && !WriteSettingsFile(path, record) ? kChildOk : kChildFailed;
    });
    EXPECT_EQ(status, kChildOk);
    ExpectOldFileAlone();
}

// A file size limit stops the write part of the way through, as a full disk would.
TEST_F(AtomicSave, ADiskThatFillsDuringTheWriteLeavesTheOldFile)
{
    WriteOldFile(0644, 0755);
    const SettingsRecord record = ChangedRecord();
    const int status = RunInChild([&] {
        const rlimit limit{2048, RLIM_INFINITY};
        if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return kChildFailed;
        return WriteSettingsFile(path, record) ? kChildFailed : kChildOk;
    });
    EXPECT_EQ(status, kChildOk);
    ExpectOldFileAlone();

    EXPECT_TRUE(WriteSettingsFile(path, record));
    EXPECT_EQ(ListDirectory(dir.path()), Names{"Kelvo.dat"});
    SettingsRecord reread{};
    ASSERT_TRUE(ParseSettingsFile(ReadFile(path), reread));
    EXPECT_EQ(reread.deviceAddress, 9);
}

// Whatever stands at the file's place and cannot be read is neither read nor replaced: a pipe
// must not hang the start, and a file too large to read may still be the user's.
TEST(UnreadableSettingsFile, IsNeitherReadNorReplaced)
{
    const struct {
        const char* what;
        void (*make)(const std::string& path);
    } cases[] = {
        {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }},
        {"pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"too large",
         [](const std::string& p) {
             WriteFile(p, "[a]\r\n");
             std::filesystem::resize_file(p, kMaxSettingsFileBytes + 1);
         }},
        {"symlink loop", [](const std::string& p) { std::filesystem::create_symlink(p, p); }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir / "Kelvo.dat";
        c.make(path);
        const auto type = std::filesystem::symlink_status(path).type();
        SettingsRecord record{};
        EXPECT_FALSE(LoadSettings(record, dir.path())) << c.what;
        EXPECT_EQ(record.deviceAddress, 1) << c.what;
        EXPECT_EQ(GetStringUtf8(record.settingsPath), path) << c.what;
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), type) << c.what;
        EXPECT_EQ(ListDirectory(dir.path()), Names{"Kelvo.dat"}) << c.what;
    }
}

} // namespace
} // namespace kelvo
