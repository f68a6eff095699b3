// The settings file "Kelvo.dat" beside the program: the record as the value of key "settings" in
// section "[system]" of an INI-style text, and the load and save of the one record.
#pragma once

#include "settings_record.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

inline constexpr std::string_view kSettingsFileName = "Kelvo.dat";
inline constexpr std::string_view kSettingsSection = "system";
inline constexpr std::string_view kSettingsKey = "settings";
// Far beyond any settings file a person keeps; a larger one is not read into memory, and not
// overwritten either.
inline constexpr std::size_t kMaxSettingsFileBytes = 16 * 1024 * 1024;

// Where "Kelvo.dat" lives. A program run from a directory it may write (a build directory, an
// unpacked copy) keeps it beside itself. An installed program cannot write its directory, and
// one run by root from a system directory (under /usr or /opt) must not litter it: each user
// keeps one in `xdgConfigHome`/kelvo, or `home`/.config/kelvo when that is unset or not absolute.
// Empty when no place can be named.
std::string SettingsDirectoryFor(std::string_view programDirectory, const char* xdgConfigHome, const char* home);

// SettingsDirectoryFor the running program and its environment; a per-user directory is created
// (private to the user) when it is missing.
std::string SettingsDirectory();

// "<directory>/Kelvo.dat" as settingsPath holds it. Nothing when it does not fit the field's 259
// characters or the directory's name is not UTF-8: such a path could not be stored, and a save
// through a shortened or altered path would write somewhere else.
std::optional<std::u16string> FormSettingsPath(std::string_view directory);

// The record from the text of a settings file; the record is untouched when the text holds no
// acceptable value.
bool ParseSettingsFile(std::string_view text, SettingsRecord& record);

// The text of a settings file with the record's value put in, every other byte kept.
std::string UpdateSettingsFile(std::string_view text, const SettingsRecord& record);

// Fills the record from "Kelvo.dat" in SettingsDirectory() (or the given directory) and sets
// settingsPath to that file. When the file holds no acceptable value, the record gets the
// defaults, which are saved at once, and the result is false. When no settings path can be
// formed the program runs on the defaults with an empty settingsPath, and no file is touched.
bool LoadSettings(SettingsRecord& record);
bool LoadSettings(SettingsRecord& record, std::string_view directory);
// LoadSettings that never writes: a missing or unacceptable file gives the defaults (with
// settingsPath set, when it can be formed) and false, and stays as it was.
bool ReadSettings(SettingsRecord& record, std::string_view directory);

// Writes the record, byte for byte as it is in memory, to the file its settingsPath names.
// Failures are not reported: the record in memory stays in use and the file stays as it was.
void SaveSettings(const SettingsRecord& record);

// What a save came to, for a caller that tells the user: the file it was meant for and, when it
// was not written, the system's reason. A failed save leaves the old file as it was.
struct SaveOutcome {
    std::string path;
    std::string failure; // empty: written
    bool Saved() const { return failure.empty(); }
};
SaveOutcome SaveSettingsReporting(const SettingsRecord& record);

// SaveSettings with its outcome, and the path given apart from the record.
bool WriteSettingsFile(const std::string& path, const SettingsRecord& record);

} // namespace kelvo
