#include "settings_file.h"

#include "atomic_file.h"
#include "ini_text.h"
#include "program_directory.h"
#include "settings_value.h"
#include "utf_convert.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo {

namespace {

bool IsSystemDirectory(std::string_view directory)
{
    for (const std::string_view root : {"/usr/", "/opt/"}) {
        if (directory.starts_with(root) || directory == root.substr(0, root.size() - 1))
            return true;
    }
    return false;
}

// mkdir -p with the given mode for the directories it makes; true when the directory exists.
bool MakeDirectories(const std::string& path, mode_t mode)
{
    for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

std::string SettingsDirectoryFor(std::string_view programDirectory, const char* xdgConfigHome, const char* home)
{
    const std::string program(programDirectory);
    if (!program.empty() && !IsSystemDirectory(program) && ::access(program.c_str(), W_OK) == 0)
        return program;
    // The XDG base directory rule: a relative value is ignored.
    if (xdgConfigHome && xdgConfigHome[0] == '/')
        return std::string(xdgConfigHome) + "/kelvo";
    if (home && home[0] == '/')
        return std::string(home) + "/.config/kelvo";
    return {};
}

std::string SettingsDirectory()
{
    const std::optional<std::string> program = platform::ProgramDirectory();
    std::string directory =
        SettingsDirectoryFor(program ? *program : std::string(), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (!directory.empty() && directory != (program ? *program : std::string()))
        MakeDirectories(directory, 0700);
    return directory;
}

std::optional<std::u16string> FormSettingsPath(std::string_view directory)
{
    std::string path(directory);
    if (path.empty() || path.back() != '/')
        path += '/';
    path += kSettingsFileName;
    std::optional<std::u16string> formed = Utf8ToUtf16Exact(path);
    if (!formed || formed->size() > kSettingsStringMaxChars || formed->find(u'\0') != std::u16string::npos)
        return std::nullopt;
    return formed;
}

bool ParseSettingsFile(std::string_view text, SettingsRecord& record)
{
    const std::optional<std::string_view> value = FindIniValue(text, kSettingsSection, kSettingsKey);
    return value && DecodeSettingsValue(*value, record);
}

std::string UpdateSettingsFile(std::string_view text, const SettingsRecord& record)
{
    return SetIniValue(text, kSettingsSection, kSettingsKey, EncodeSettingsValue(record));
}

bool LoadSettings(SettingsRecord& record)
{
    return LoadSettings(record, SettingsDirectory());
}

bool LoadSettings(SettingsRecord& record, std::string_view directory)
{
    if (ReadSettings(record, directory))
        return true;
    SaveSettings(record);
    return false;
}

bool ReadSettings(SettingsRecord& record, std::string_view directory)
{
    const std::optional<std::u16string> formed = directory.empty() ? std::nullopt : FormSettingsPath(directory);
    if (!formed) {
        record = DefaultSettingsRecord();
        return false;
    }
    const FileText file = ReadTextFile(*Utf16ToUtf8Exact(*formed), kMaxSettingsFileBytes);
    if (file.status == FileText::Status::Read && ParseSettingsFile(file.text, record)) {
        // The path stored in the file is never used: a program moved with its file keeps it.
        SetString(record.settingsPath, *formed);
        return true;
    }
    record = DefaultSettingsRecord();
    SetString(record.settingsPath, *formed);
    return false;
}

void SaveSettings(const SettingsRecord& record)
{
    SaveSettingsReporting(record);
}

SaveOutcome SaveSettingsReporting(const SettingsRecord& record)
{
    const std::optional<std::string> path = Utf16ToUtf8Exact(GetString(record.settingsPath));
    if (!path || path->empty())
        return {{}, "no place for the settings file could be named"};
    errno = 0;
    if (WriteSettingsFile(*path, record))
        return {*path, {}};
    // What stands at the path and is refused without a system error: a directory, a device or a
    // file far larger than any settings file.
    if (errno == 0)
        return {*path, "not a settings file: a directory, a device or a file of more than 16 MB"};
    return {*path, std::strerror(errno)};
}

bool WriteSettingsFile(const std::string& path, const SettingsRecord& record)
{
    const std::string target = FollowSymlinks(path);
    const FileText old = ReadTextFile(target, kMaxSettingsFileBytes);
    // A file that exists but cannot be read is left alone rather than replaced by one that
    // lacks its other sections.
    if (old.status == FileText::Status::Unreadable)
        return false;
    return ReplaceFileAtomically(target, UpdateSettingsFile(old.text, record));
}

} // namespace kelvo
