/*
 * Supports the settings tests with real files and processes. TempDir makes a private directory
 * with mkdtemp and removes it, with everything in it, on destruction. Small wrappers read, write,
 * test and list files. RunInChild forks so that DropRoot can lower the user in the child alone,
 * leaving the test process untouched.
 */
#include "test_files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvo::test {

namespace fs = std::filesystem;

// Used as both the group id and the user id the child switches to.
constexpr uid_t kNobody = 65534;

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "kelvo-settings-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the buffer, so afterwards pattern holds the created path.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // Children that have given up root still need to get in.
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
}

TempDir::~TempDir()
{
    // A test may have taken the write permission away.
    std::error_code ignored;
    // Owner write and search permission must be restored, or remove_all could not delete the
    // entries; errors are ignored so the destructor never throws.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
}

bool Exists(const std::string& path)
{
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling symlink still counts as existing.
    return fs::exists(fs::symlink_status(path, ignored));
}

std::vector<std::string> ListDirectory(const std::string& path)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int RunInChild(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    // The child leaves through _exit with body's result, skipping the atexit handlers and stream
    // buffers it inherited from the test process.
    if (child == 0)
        ::_exit(body());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool DropRoot()
{
    if (::geteuid() != 0)
        return true;
    // Supplementary groups and the group are changed first, because once setuid gives up root the
    // process can no longer change them.
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

} // namespace kelvo::test
