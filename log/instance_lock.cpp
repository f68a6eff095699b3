#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

namespace kelvo::log {

namespace {

// ".<line>.kelvo-log.lock": hidden beside the line's files, one per line.
constexpr char kLockFileSuffix[] = ".kelvo-log.lock";
constexpr char kLinePrefix[] = "kelvo-log line ";
constexpr std::size_t kPidTextMax = 32;

} // namespace

InstanceLock::~InstanceLock()
{
    if (lineSocket >= 0)
        ::close(lineSocket);
    if (directoryFile >= 0)
        ::close(directoryFile);
}

bool InstanceLock::TakeLine(const std::string& lineName, const std::string& devicePath, std::string& error)
{
    // The line is the port as configured (the COM link, or the device it falls back to), not the
    // device the link leads to at this moment: a device name is handed to the next device that
    // appears once its adapter is gone (a pseudo-terminal's at once), while the instance that
    // watched it waits for its own to come back. A second instance reaching the same device
    // through another link still finds the device itself held by the link library.
    std::string name = kLinePrefix + devicePath;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The first byte 0 puts the name in the abstract space; a path too long for the address is
    // named by its hash instead.
    if (name.size() + 1 > sizeof address.sun_path)
        name = kLinePrefix + std::to_string(std::hash<std::string>{}(name));
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot make the lock of ") + lineName + ": " + std::strerror(errno);
        return false;
    }
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int reason = errno;
        ::close(fd);
        error = reason == EADDRINUSE
            ? lineName + " (" + devicePath + ") is watched by another kelvo-log already"
            : "cannot make the lock of " + lineName + ": " + std::strerror(reason);
        return false;
    }
    lineSocket = fd;
    return true;
}

bool InstanceLock::TakeHistory(const std::string& directory, const std::string& lineFileName, std::string& error)
{
    std::error_code made;
    std::filesystem::create_directories(directory, made);
    if (made) {
        error = "cannot make the history directory " + directory + ": " + made.message();
        return false;
    }
    const std::string path = directory + "/." + lineFileName + kLockFileSuffix;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        char holder[kPidTextMax] = {};
        const ssize_t got = ::pread(fd, holder, sizeof holder - 1, 0);
        ::close(fd);
        std::string who = got > 0 ? std::string(holder, std::size_t(got)) : std::string();
        while (!who.empty() && (who.back() == '\n' || who.back() == ' '))
            who.pop_back();
        error = reason == EWOULDBLOCK
            ? "the history of " + lineFileName + " in " + directory + " is written by another kelvo-log already"
                + (who.empty() ? std::string() : " (process " + who + ")")
            : path + ": " + std::strerror(reason);
        return false;
    }
    // Whose it is, for the message of the next one that tries.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Should this fail, the lock holds all the same; only another's message lacks the number.
    [[maybe_unused]] const bool noted =
        ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) == ssize_t(pid.size());
    directoryFile = fd;
    return true;
}

} // namespace kelvo::log
