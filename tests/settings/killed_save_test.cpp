// A process killed at any moment of a settings save, on a disk with room and on a full one: the
// file is always the old text or the new one, whole, with the file's other sections as they were,
// and what a killed save left beside it does not pile up.
#include "settings_file.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kelvo {
namespace {

using test::ListDirectory;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

using Clock = std::chrono::steady_clock;
using Names = std::vector<std::string>;

constexpr std::size_t kPage = 4096;
// The filesystem of a full disk: small, so that filling it is quick.
constexpr const char* kSmallDiskOptions = "size=256k,mode=0755";

// Two records that differ in their strings, their integers and their first and last bytes, so
// that a file holding part of each cannot pass for either.
SettingsRecord Record(const std::string& path, bool second)
{
    SettingsRecord record = DefaultSettingsRecord();
    SetStringUtf8(record.settingsPath, path);
    SetStringUtf8(record.soundTrip, second ? "/usr/share/sounds/a much longer name for the trip sound.wav" : "t.wav");
    SetStringUtf8(record.appFailure, second ? "" : "/usr/bin/true");
    record.backColor = second ? 0x00112233 : 0x00EDE9EB;
    record.deviceAddress = second ? 247 : 1;
    record.readDelayMs = second ? 35 : 10;
    record.alwaysOnTop = second ? 1 : 0;
    return record;
}

// A settings file as a user may keep it: other sections before and after ours.
std::string FileWith(const SettingsRecord& record)
{
    const std::string text = "; kept by hand\r\n[other]\r\nkeep=1\r\n[system]\r\nsettings=00\r\n[after]\r\nx=y\r\n";
    return UpdateSettingsFile(text, record);
}

// A child that does nothing but save, one record and then the other, until it is killed. It
// writes a byte to `progress` after each save, so that the kills can be placed by the saves the
// child has got through rather than by the clock, which a loaded machine makes meaningless.
pid_t StartSaving(const SettingsRecord& first, const SettingsRecord& second, int progress)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const char done = 's';
        for (;;) {
            SaveSettings(first);
            [[maybe_unused]] ssize_t written = ::write(progress, &done, 1);
            SaveSettings(second);
            written = ::write(progress, &done, 1);
        }
    }
    return child;
}

// Waits for the child to have finished `saves` saves.
bool WaitForSaves(int progress, int saves)
{
    char done = 0;
    for (int i = 0; i < saves; ++i)
        if (::read(progress, &done, 1) != 1)
            return false;
    return true;
}

bool KilledBySigkill(pid_t child)
{
    ::kill(child, SIGKILL);
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

struct Tally {
    int oldText = 0;
    int newText = 0;
    int kills = 0;
};

// How long one save takes here, so that the kills spread over a few saves' time.
Clock::duration SaveTime(const SettingsRecord& record)
{
    constexpr int kSaves = 20;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kSaves; ++i)
        SaveSettings(record);
    return (Clock::now() - start) / kSaves;
}

// Kills a saving child at random moments, starting each round from the old text, and checks
// the file after every kill. Leftovers of earlier kills must be gone by the next kill.
Tally KillSaves(const std::string& directory, int rounds, Clock::duration saveTime)
{
    const std::string path = directory + "/Kelvo.dat";
    const SettingsRecord oldRecord = Record(path, false);
    const SettingsRecord newRecord = Record(path, true);
    const std::string oldText = FileWith(oldRecord);
    const std::string newText = FileWith(newRecord);
    std::mt19937 random(20261216);
    // Each kill comes after none, one or two finished saves, at a moment within the save after
    // them (or a little later, should the save be quicker this time).
    std::uniform_int_distribution<int> finished(0, 2);
    std::uniform_int_distribution<long long> pause(0, std::chrono::nanoseconds(2 * saveTime).count());

    Tally tally;
    for (int round = 0; round < rounds; ++round) {
        int progress[2];
        if (::pipe(progress) != 0) {
            ADD_FAILURE() << "pipe failed";
            break;
        }
        const pid_t child = StartSaving(newRecord, oldRecord, progress[1]);
        ::close(progress[1]);
        if (child < 0 || !WaitForSaves(progress[0], finished(random))) {
            ADD_FAILURE() << "the saving child did not start or ended early";
            ::close(progress[0]);
            break;
        }
        const Clock::time_point until = Clock::now() + std::chrono::nanoseconds(pause(random));
        while (Clock::now() < until) { }
        const bool killed = KilledBySigkill(child);
        ::close(progress[0]);
        if (!killed) {
            ADD_FAILURE() << "the saving child ended otherwise than by the kill, round " << round;
            break;
        }
        ++tally.kills;
        const std::string text = ReadFile(path);
        if (text == oldText) {
            ++tally.oldText;
        } else if (text == newText) {
            ++tally.newText;
        } else {
            ADD_FAILURE() << "after kill " << round << " the file is neither the old nor the new text (" << text.size()
                          << " bytes)";
            break;
        }
        int leftovers = 0;
        for (const std::string& name : ListDirectory(directory))
            leftovers += name != "Kelvo.dat" && name != ".filler";
        EXPECT_LE(leftovers, 1) << "leftovers of killed saves pile up, kill " << round;
        if (text == newText)
            WriteFile(path, oldText); // the next round starts from the old text again
    }
    return tally;
}

TEST(KilledSave, LeavesTheOldOrTheNewFileWholeWithItsOtherSections)
{
    TempDir dir;
    const std::string path = dir / "Kelvo.dat";
    const SettingsRecord oldRecord = Record(path, false);
    WriteFile(path, FileWith(oldRecord));
    const Clock::duration saveTime = SaveTime(oldRecord);

    const Tally tally = KillSaves(dir.path(), 300, saveTime);
    EXPECT_EQ(tally.kills, 300);
    // Kills that came before the first rename and kills that came after it both happened, or
    // the test did not look at the moments that matter.
    EXPECT_GT(tally.oldText, 0);
    EXPECT_GT(tally.newText, 0);

    // The next save finishes what the last kill left: the new file and nothing beside it.
    EXPECT_TRUE(WriteSettingsFile(path, Record(path, true)));
    EXPECT_EQ(ReadFile(path), FileWith(Record(path, true)));
    EXPECT_EQ(ListDirectory(dir.path()), Names { "Kelvo.dat" });
    std::printf("kills %d: old file %d, new file %d\n", tally.kills, tally.oldText, tally.newText);
}

// A small filesystem of its own that a test can fill. Mounting needs root, or the permission to
// mount in this container; without it the tests that need a full disk are skipped.
class SmallDisk {
public:
    SmallDisk()
    {
        if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, kSmallDiskOptions) == 0)
            mounted_ = true;
        else
            error_ = std::strerror(errno);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(dir_.path().c_str(), MNT_DETACH);
    }

    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }
    const std::string& Path() const { return dir_.path(); }

    // Fills the disk with a file of its own and then gives back just the given number of pages.
    bool LeaveFree(std::size_t pages)
    {
        const std::string filler = dir_ / ".filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const std::string block(kPage, 'x');
        off_t size = 0;
        while (::write(fd, block.data(), block.size()) == ssize_t(block.size()))
            size += off_t(kPage);
        const bool full = errno == ENOSPC;
        const off_t kept = size > off_t(pages * kPage) ? size - off_t(pages * kPage) : 0;
        const bool ok = full && ::ftruncate(fd, kept) == 0;
        ::close(fd);
        return ok;
    }

private:
    TempDir dir_;
    bool mounted_ = false;
    std::string error_;
};

// The new file needs three pages of its own until the old one is gone: with fewer free, every
// save stops part of the way through its write, and with three every save that is let finish
// succeeds.
TEST(KilledSaveOnAFullDisk, LeavesTheOldOrTheNewFileWhole)
{
    const std::string text = FileWith(Record("/x/Kelvo.dat", true));
    ASSERT_GT(text.size(), 2 * kPage);
    ASSERT_LE(text.size(), 3 * kPage);

    for (const std::size_t freePages : { 0u, 1u, 2u, 3u }) {
        SmallDisk disk;
        if (!disk.Mounted())
            GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << disk.Error()
                         << "); the full-disk saves are not checked";
        const std::string path = disk.Path() + "/Kelvo.dat";
        WriteFile(path, FileWith(Record(path, false)));
        ASSERT_TRUE(disk.LeaveFree(freePages)) << freePages;

        const bool roomForOne = freePages >= 3;
        EXPECT_EQ(WriteSettingsFile(path, Record(path, true)), roomForOne) << freePages;
        EXPECT_EQ(ReadFile(path), FileWith(Record(path, roomForOne))) << freePages;
        WriteFile(path, FileWith(Record(path, false)));

        // The kills land in the write that fails or in the save that succeeds, never anywhere
        // that could leave less than a whole file.
        const Tally tally = KillSaves(disk.Path(), 100, SaveTime(Record(path, false)));
        EXPECT_EQ(tally.kills, 100) << freePages;
        if (roomForOne) {
            EXPECT_GT(tally.newText, 0) << freePages;
        } else {
            EXPECT_EQ(tally.newText, 0) << freePages;
        }

        // What the kills left must not keep the disk full for the saves after them.
        ::unlink((disk.Path() + "/.filler").c_str());
        ASSERT_TRUE(disk.LeaveFree(3)) << freePages;
        EXPECT_TRUE(WriteSettingsFile(path, Record(path, true))) << freePages;
        EXPECT_EQ(ReadFile(path), FileWith(Record(path, true))) << freePages;
        EXPECT_EQ(ListDirectory(disk.Path()), (Names { ".filler", "Kelvo.dat" })) << freePages;
        std::printf("%zu free pages, kills %d: old file %d, new file %d\n", freePages, tally.kills, tally.oldText,
            tally.newText);
    }
}

// Only what a save of ours left and whose process is gone is removed: not a live process's file
// in the middle of its save, not a file of a name merely like ours.
TEST(KilledSave, LeftoversOfLiveProcessesAndOtherFilesStay)
{
    TempDir dir;
    const std::string path = dir / "Kelvo.dat";
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string live = ".Kelvo.dat.tmp-" + std::to_string(::getppid()) + "-3";
    const std::string dead = ".Kelvo.dat.tmp-" + std::to_string(gone) + "-0";
    const Names others = {".Kelvo.dat.tmp-", ".Kelvo.dat.tmp-12-", ".Kelvo.dat.tmp-x-1", ".other.tmp-1-1"};
    for (const std::string& name : others)
        WriteFile(dir / name, "x");
    WriteFile(dir / live, "x");
    WriteFile(dir / dead, "x");

    EXPECT_TRUE(WriteSettingsFile(path, Record(path, true)));
    Names expected = others;
    expected.push_back(live);
    expected.push_back("Kelvo.dat");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDirectory(dir.path()), expected);
}

} // namespace
} // namespace kelvo
