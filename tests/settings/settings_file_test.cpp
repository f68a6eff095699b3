/*
 * Tests how the settings record travels to and from Kelvo.dat. LoadSettings fills a record from a
 * directory's file; when the value is absent or damaged it puts in the defaults and rewrites the
 * file, and it returns false. SaveSettings writes to the record's settingsPath, keeping every
 * other byte of the file, and SaveSettingsReporting also says what became of the save.
 * FormSettingsPath and SettingsDirectoryFor decide where the file lives. Records are compared byte
 * for byte through SameBytes, so every field, including padding, counts.
 */
#include "settings_file.h"
#include "program_directory.h"
#include "same_bytes.h"
#include "settings_value.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sys/stat.h>

namespace kelvo {
namespace {

using test::Exists;
using test::ReadFile;
using test::SameBytes;
using test::TempDir;
using test::WriteFile;

// The smallest file that holds a value, with CRLF endings; the first-start test expects
// LoadSettings to write exactly this form.
std::string FileWithValue(std::string_view value)
{
    return "[system]\r\nsettings=" + std::string(value) + "\r\n";
}

// Every field away from its default, so nothing passes by accident.
SettingsRecord ChangedRecord(const std::string& settingsPath)
{
    SettingsRecord record = DefaultSettingsRecord();
    SetStringUtf8(record.settingsPath, settingsPath);
    SetStringUtf8(record.soundTrip, "/звуки/расцепление.wav");
    SetStringUtf8(record.soundAlarm, "/" + std::string(258, 'a')); // 259 characters, the most a field holds
    SetStringUtf8(record.soundVentilation, "вентиляция.wav");
    SetStringUtf8(record.soundFailure, "отказ 😀.wav");
    SetStringUtf8(record.appTrip, "/usr/bin/trip");
    SetStringUtf8(record.appAlarm, "/opt/Тревога/run");
    SetStringUtf8(record.appVentilation, "fan.sh");
    SetStringUtf8(record.appFailure, "/usr/local/bin/failure --now");
    record.backColor = 0x00112233;
    record.textColor = 0x00FFFFFF;
    record.portIndex = 19;
    record.baudIndex = 3;
    record.dataBitsIndex = 7;
    record.stopBitsIndex = 1;
    record.parityIndex = 2;
    // These lie outside ordinary ranges, yet the round-trip tests expect them back unchanged, so
    // the file keeps whatever integers the record holds.
    record.deviceAddress = 257;
    record.readDelayMs = -5;
    record.writeDelayMs = 70000;
    record.alwaysOnTop = 1;
    return record;
}

void ExpectDefaults(const SettingsRecord& record, const std::string& settingsPath)
{
    // LoadSettings records the path of the file it used, so the defaults are expected with that
    // path filled in.
    SettingsRecord expected = DefaultSettingsRecord();
    SetStringUtf8(expected.settingsPath, settingsPath);
    // The byte comparison alone would pass if DefaultSettingsRecord itself were wrong, so a few
    // default values are also checked by name.
    EXPECT_TRUE(SameBytes(record, expected));
    EXPECT_EQ(GetStringUtf8(record.soundFailure), "error.wav");
    EXPECT_EQ(record.backColor, 0x00EDE9EBu);
    EXPECT_EQ(record.writeDelayMs, 50);
}

// Starting from a changed record shows that LoadSettings overwrites every field, settingsPath
// included. It returns false because nothing was read, yet it still writes the file.
TEST(SettingsFile, FirstStartCreatesTheFileWithTheDefaults)
{
    TempDir dir;
    SettingsRecord record = ChangedRecord("/elsewhere/Kelvo.dat");
    EXPECT_FALSE(LoadSettings(record, dir.path()));
    ExpectDefaults(record, dir / "Kelvo.dat");
    EXPECT_EQ(ReadFile(dir / "Kelvo.dat"), FileWithValue(EncodeSettingsValue(record)));

    // The second load reads the file the first one wrote, and gets the same bytes back.
    SettingsRecord again{};
    EXPECT_TRUE(LoadSettings(again, dir.path()));
    EXPECT_TRUE(SameBytes(again, record));
}

TEST(SettingsFile, ADamagedFileGetsTheDefaultsAndKeepsItsOtherLines)
{
    const std::string good = EncodeSettingsValue(ChangedRecord("/x/Kelvo.dat"));
    std::string changedDigit = good;
    // Choosing between 'E' and 'F' makes sure the character at 9400 really changes.
    changedDigit[9400] = changedDigit[9400] == 'F' ? 'E' : 'F';
    std::string notHex = good;
    notHex[5000] = 'x';
    const std::string other = "[colours]\r\nmode=dark\r\n";
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"changed digit", other + FileWithValue(changedDigit)},
        {"9488 characters", other + FileWithValue(good.substr(0, 9488))},
        {"9492 characters", other + FileWithValue(good + "00")},
        {"non-hex character", other + FileWithValue(notHex)},
        {"no key", other + "[system]\r\n"},
        {"no section", other},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir / "Kelvo.dat", c.file);
        SettingsRecord record{};
        // Every damaged case falls back to the defaults and rewrites the file with a readable
        // value.
        EXPECT_FALSE(LoadSettings(record, dir.path())) << c.what;
        ExpectDefaults(record, dir / "Kelvo.dat");
        const std::string rewritten = ReadFile(dir / "Kelvo.dat");
        SettingsRecord reread{};
        EXPECT_TRUE(ParseSettingsFile(rewritten, reread)) << c.what;
        EXPECT_TRUE(SameBytes(reread, record)) << c.what;
        // The other section keeps its position; for the empty file both searches give npos.
        EXPECT_EQ(rewritten.find(other), c.file.find(other)) << c.what;
    }
}

TEST(SettingsFile, ASaveKeepsEveryOtherSectionKeyAndLineByteForByte)
{
    TempDir dir;
    // Mixed letter case, blanks, an LF-only line, a blank line and a last line without an ending
    // all have to survive the save.
    const std::string before = "; written by hand\n[Main]\r\nx = 1\r\n\r\n[SYSTEM]\r\nlast=2\n SETTINGS = " +
                               EncodeSettingsValue(ChangedRecord("/x/Kelvo.dat")) + " \r\nafter=3\r\n[tail]\r\nend=no newline";
    WriteFile(dir / "Kelvo.dat", before);
    SettingsRecord record{};
    ASSERT_TRUE(LoadSettings(record, dir.path()));
    // A changed field makes the save write a different value.
    record.alwaysOnTop = 0;
    SaveSettings(record);
    // Only the SETTINGS line changes: the blanks around '=' and after the value go, and the key's
    // spelling stays.
    const std::string after = "; written by hand\n[Main]\r\nx = 1\r\n\r\n[SYSTEM]\r\nlast=2\n SETTINGS=" +
                              EncodeSettingsValue(record) + "\r\nafter=3\r\n[tail]\r\nend=no newline";
    EXPECT_EQ(ReadFile(dir / "Kelvo.dat"), after);
}

TEST(SettingsFile, AFileFromAnotherDirectoryIsAcceptedAndSavedBesideTheProgram)
{
    TempDir old;
    TempDir program;
    // The carried record names a file in another directory; LoadSettings replaces that path with
    // the one beside the program.
    const SettingsRecord carried = ChangedRecord(old / "Kelvo.dat");
    WriteFile(program / "Kelvo.dat", FileWithValue(EncodeSettingsValue(carried)));

    SettingsRecord record{};
    ASSERT_TRUE(LoadSettings(record, program.path()));
    EXPECT_EQ(GetStringUtf8(record.settingsPath), program / "Kelvo.dat");
    EXPECT_EQ(record.deviceAddress, 257);
    record.deviceAddress = 5;
    SaveSettings(record);
    // The save follows the path LoadSettings put in the record, so no file appears where the
    // record used to point.
    EXPECT_FALSE(Exists(old / "Kelvo.dat"));
    SettingsRecord reloaded{};
    ASSERT_TRUE(LoadSettings(reloaded, program.path()));
    EXPECT_EQ(reloaded.deviceAddress, 5);
}

TEST(SettingsFile, ARecordWithEveryFieldChangedComesBackUnchanged)
{
    TempDir dir;
    const SettingsRecord saved = ChangedRecord(dir / "Kelvo.dat");
    SaveSettings(saved);
    SettingsRecord loaded{};
    ASSERT_TRUE(LoadSettings(loaded, dir.path()));
    EXPECT_TRUE(SameBytes(loaded, saved));
    EXPECT_EQ(GetStringUtf8(loaded.soundTrip), "/звуки/расцепление.wav");
    // GetString counts UTF-16 units: the 259 characters written are all kept.
    EXPECT_EQ(GetString(loaded.soundAlarm).size(), 259u);
}

TEST(SettingsFile, ASaveThroughASymlinkChangesTheLinkedFile)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    const std::string target = dir / "real/settings.ini";
    WriteFile(target, "[keep]\r\nme=1\r\n");
    std::filesystem::create_symlink("real/settings.ini", dir / "Kelvo.dat");

    SettingsRecord record{};
    // The linked file has no system section, so the load returns false and adds one to the
    // target's text.
    EXPECT_FALSE(LoadSettings(record, dir.path()));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "Kelvo.dat"));
    EXPECT_EQ(ReadFile(target), "[keep]\r\nme=1\r\n[system]\r\nsettings=" + EncodeSettingsValue(record) + "\r\n");
    // The second load reads the value it just wrote through the link.
    EXPECT_TRUE(LoadSettings(record, dir.path()));
}

TEST(SettingsFile, ASaveKeepsThePermissionBits)
{
    TempDir dir;
    WriteFile(dir / "Kelvo.dat", "");
    ASSERT_EQ(::chmod((dir / "Kelvo.dat").c_str(), 0640), 0);
    SettingsRecord record{};
    // The empty file holds no value, so this load rewrites it, and that rewrite is what must keep
    // mode 0640.
    LoadSettings(record, dir.path());
    struct stat info {};
    ASSERT_EQ(::stat((dir / "Kelvo.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(SettingsFile, NoFileIsTouchedWhenThePathDoesNotFitTheRecord)
{
    TempDir dir;
    const std::string deep = dir / (std::string(120, 'd') + "/" + std::string(120, 'e'));
    std::filesystem::create_directories(deep);
    ASSERT_GT((deep + "/Kelvo.dat").size(), 259u);

    SettingsRecord record = ChangedRecord("/x/Kelvo.dat");
    // The path does not fit the record, so the load gives the defaults with an empty settingsPath
    // and creates nothing.
    EXPECT_FALSE(LoadSettings(record, deep));
    ExpectDefaults(record, "");
    EXPECT_TRUE(std::filesystem::is_empty(deep));
    SaveSettings(record); // an empty settingsPath names no file
    EXPECT_TRUE(std::filesystem::is_empty(deep));
}

TEST(SettingsFile, PathsThatCannotBeStoredExactlyAreRefused)
{
    EXPECT_EQ(FormSettingsPath("/opt/kelvo"), std::u16string(u"/opt/kelvo/Kelvo.dat"));
    // The root directory gives no doubled slash.
    EXPECT_EQ(FormSettingsPath("/"), std::u16string(u"/Kelvo.dat"));
    EXPECT_EQ(FormSettingsPath("/opt/Программы"), std::u16string(u"/opt/Программы/Kelvo.dat"));
    // One slash and 248 characters make 249, and "/Kelvo.dat" adds 10, for 259; one character more
    // gives 260, which is refused.
    EXPECT_EQ(FormSettingsPath("/" + std::string(248, 'p')).value_or(u"").size(), 259u);
    EXPECT_FALSE(FormSettingsPath("/" + std::string(249, 'p')));
    EXPECT_FALSE(FormSettingsPath("/opt/\xFF\xFE"));       // not UTF-8: would name another file
    EXPECT_FALSE(FormSettingsPath(std::string("/a\0b", 4))); // would be cut at the zero
}

TEST(SettingsFile, TheProgramsOwnDirectoryIsWhereItsFileLives)
{
    const std::optional<std::string> directory = platform::ProgramDirectory();
    ASSERT_TRUE(directory);
    // Both paths are resolved, so a symbolic link on the way cannot make them differ.
    EXPECT_EQ(std::filesystem::path(*directory), std::filesystem::canonical("/proc/self/exe").parent_path());
}

// Beside the program when it may write there; otherwise one file per user under the XDG
// configuration directory.
TEST(SettingsFile, LivesBesideAWritableProgramElsePerUser)
{
    TempDir dir;
    const std::string writable = dir.path();
    const struct {
        const char* what;
        std::string program;
        const char* xdg;
        const char* home;
        std::string expected;
    } cases[] = {
        {"build directory", writable, "/x/config", "/home/u", writable},
        {"unpacked copy, no XDG", writable, nullptr, "/home/u", writable},
        {"installed under /usr", "/usr/lib/kelvo", "/x/config", "/home/u", "/x/config/kelvo"},
        {"installed under /usr/local", "/usr/local/lib/kelvo", nullptr, "/home/u", "/home/u/.config/kelvo"},
        {"installed under /opt", "/opt/kelvo/lib/kelvo", "", "/home/u", "/home/u/.config/kelvo"},
        {"relative XDG is ignored", "/usr/lib/kelvo", "config", "/home/u", "/home/u/.config/kelvo"},
        {"directory that cannot be written", writable + "/missing", "/x/config", "/home/u", "/x/config/kelvo"},
        {"unknown program directory", "", "/x/config", "/home/u", "/x/config/kelvo"},
        {"nowhere to go", "/usr/lib/kelvo", nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The program directory is used when it can be written. Otherwise the XDG value is used,
        // but only when it is an absolute path. Otherwise HOME with ".config/kelvo" is used, and
        // with neither the result is empty.
        EXPECT_EQ(SettingsDirectoryFor(c.program, c.xdg, c.home), c.expected);
    }
}

// The test program lies in the build directory, as Kelvo does there.
TEST(SettingsFile, ARunFromTheBuildDirectoryKeepsItsFileBesideIt)
{
    // Without a program directory, "?" matches nothing, so the test fails instead of passing on
    // two empty strings.
    EXPECT_EQ(SettingsDirectory(), platform::ProgramDirectory().value_or("?"));
}


struct ReportedSave {
    const char* name;
    // Prepares the directory; the save goes to <directory>/Kelvo.dat unless `path` says otherwise.
    std::function<void(const TempDir& directory)> prepare;
    bool saved;
    const char* reason; // part of the reason given when not saved

    // Lets googletest print a case by its name instead of its bytes.
    friend void PrintTo(const ReportedSave& c, std::ostream* out) { *out << c.name; }
};

// The save the settings dialog makes tells what became of it and why.
class ReportedSaveTest : public ::testing::TestWithParam<ReportedSave> {};

TEST_P(ReportedSaveTest, SaysWhetherAndWhyNot)
{
    TempDir directory;
    const std::string path = directory / "Kelvo.dat";
    GetParam().prepare(directory);
    const SettingsRecord record = ChangedRecord(path);
    // ChangedRecord points the save at path, and the outcome must name that same path.
    const SaveOutcome outcome = SaveSettingsReporting(record);
    EXPECT_EQ(outcome.path, path);
    EXPECT_EQ(outcome.Saved(), GetParam().saved);
    // An empty reason is found in any text, so the successful case passes whatever the failure
    // text holds.
    EXPECT_NE(outcome.failure.find(GetParam().reason), std::string::npos) << outcome.failure;
    SettingsRecord read{};
    // Only a save reported as done is read back and compared.
    if (GetParam().saved) {
        ASSERT_TRUE(ParseSettingsFile(ReadFile(path), read));
        EXPECT_TRUE(SameBytes(read, record));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, ReportedSaveTest,
    ::testing::Values(ReportedSave{"NewFile", [](const TempDir&) {}, true, ""},
                      ReportedSave{"DirectoryInTheWay",
                                   [](const TempDir& directory) { std::filesystem::create_directory(directory / "Kelvo.dat"); },
                                   false, "a directory"},
                      ReportedSave{"FileInsteadOfTheDirectory",
                                   [](const TempDir& directory) {
                                       // The save's directory part names a plain file.
                                       std::filesystem::remove_all(directory.path());
                                       // The temporary directory's own path becomes a plain file,
                                       // so the save's directory part cannot be opened; the
                                       // expected reason is the system's message for ENOTDIR.
                                       WriteFile(directory.path(), "not a directory");
                                   },
                                   false, "Not a directory"}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(ReportedSaveWithoutPath, NamesNoFileAndIsNotSaved)
{
    SettingsRecord record = DefaultSettingsRecord();
    // The test expects the default record to name no file, so the outcome has an empty path and is
    // not saved.
    const SaveOutcome outcome = SaveSettingsReporting(record);
    EXPECT_FALSE(outcome.Saved());
    EXPECT_TRUE(outcome.path.empty());
}

} // namespace
} // namespace kelvo
