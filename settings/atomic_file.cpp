#include "atomic_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo {
namespace {

// As many links as the kernel itself follows before it reports a loop.
constexpr int kMaxSymlinkHops = 40;
// Names of temporary files tried before giving up on a directory full of leftovers.
constexpr int kTempNameAttempts = 100;
constexpr mode_t kNewFileMode = 0666; // narrowed by the umask, as for any new file
constexpr mode_t kPermissionBits = 07777;

// Closes on every way out unless released.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        content.remove_prefix(std::size_t(written));
    }
    return true;
}

std::string TempPrefix(const std::string& path)
{
    return "." + NameOf(path) + ".tmp-";
}

// The process id in a temporary file's name "<prefix><pid>-<n>", or 0 when the name is not one of ours.
pid_t TempFileOwner(std::string_view name, std::string_view prefix)
{
    if (!name.starts_with(prefix))
        return 0;
    name.remove_prefix(prefix.size());
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == name.size())
        return 0;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (i != dash && (name[i] < '0' || name[i] > '9'))
            return 0;
    pid_t pid = 0;
    for (std::size_t i = 0; i < dash; ++i)
        pid = pid * 10 + (name[i] - '0');
    return pid;
}

// A save killed between creating its temporary file and the rename leaves the file behind, and
// nothing else would ever remove it: on a nearly full disk a few of them keep every later save
// from fitting. Files of processes that no longer exist are removed; a live one's is its own.
void RemoveLeftoverTempFiles(const std::string& path)
{
    DIR* directory = ::opendir(DirectoryOf(path).c_str());
    if (directory == nullptr)
        return;
    const std::string prefix = TempPrefix(path);
    while (const dirent* entry = ::readdir(directory)) {
        const pid_t owner = TempFileOwner(entry->d_name, prefix);
        if (owner <= 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            ::unlinkat(::dirfd(directory), entry->d_name, 0);
    }
    ::closedir(directory);
}

// Creates a new file of our own beside the target; O_EXCL keeps us off anybody else's file.
int CreateTempFile(const std::string& path, std::string& tempPath)
{
    static std::atomic<unsigned> counter = 0;
    const std::string prefix = DirectoryOf(path) + "/" + TempPrefix(path) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        tempPath = prefix + std::to_string(counter++);
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Gives the new file the old one's owner, so that root saving a user's file does not take it
// from the user. Only root can do so; for anyone else the new file is already theirs.
bool KeepOwner(int fd, const struct stat& old)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return false;
    return (now.st_uid == old.st_uid && now.st_gid == old.st_gid) || ::fchown(fd, old.st_uid, old.st_gid) == 0;
}

// The old file's permission bits, so replacing it does not change who may read it.
bool KeepPermissions(int fd, const struct stat& old)
{
    return ::fchmod(fd, old.st_mode & kPermissionBits) == 0;
}

void SyncDirectory(const std::string& directory)
{
    FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

} // namespace

FileText ReadTextFile(const std::string& path, std::size_t maxBytes)
{
    FileText result;
    // Non-blocking, so a pipe put in the file's place cannot hang the program.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        result.status = errno == ENOENT ? FileText::Status::Missing : FileText::Status::Unreadable;
        return result;
    }
    result.status = FileText::Status::Unreadable;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || std::size_t(info.st_size) > maxBytes)
        return result;
    // The file may change while it is read; never hold more than the limit.
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {FileText::Status::Unreadable, {}};
        if (got == 0)
            break;
        if (result.text.size() + std::size_t(got) > maxBytes)
            return {FileText::Status::Unreadable, {}};
        result.text.append(buffer, std::size_t(got));
    }
    result.status = FileText::Status::Read;
    return result;
}

std::string FollowSymlinks(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target);
        if (length <= 0 || std::size_t(length) >= sizeof target)
            return current;
        const std::string next(target, std::size_t(length));
        current = next.front() == '/' ? next : DirectoryOf(current) + "/" + next;
    }
    // A loop: the caller's read fails on it, and nothing is written.
    return current;
}

bool ReplaceFileAtomically(const std::string& path, std::string_view content)
{
    struct stat old {};
    const bool replacing = ::stat(path.c_str(), &old) == 0;
    if (replacing && !S_ISREG(old.st_mode))
        return false;

    RemoveLeftoverTempFiles(path);
    std::string tempPath;
    FileDescriptor temp(CreateTempFile(path, tempPath));
    if (temp.get() < 0)
        return false;
    if (replacing)
        KeepOwner(temp.get(), old); // not insisted on
    bool ok = WriteAll(temp.get(), content) && (!replacing || KeepPermissions(temp.get(), old)) &&
              ::fsync(temp.get()) == 0;
    ok = temp.Close() && ok;
    if (!ok || ::rename(tempPath.c_str(), path.c_str()) != 0) {
        ::unlink(tempPath.c_str());
        return false;
    }
    SyncDirectory(DirectoryOf(path));
    return true;
}

} // namespace kelvo
