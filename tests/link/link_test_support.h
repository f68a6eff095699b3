// Fixtures of the link tests: a pseudo-terminal pair standing in for the line, a private port
// directory (XDG_CONFIG_HOME pointed at a temporary folder), a message owner that records the
// boxes, and the device side's helpers on the pty master.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KelvoLink.h"
#include "link_state.h"
#include "modbus_crc.h"

namespace kelvo::link::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A pty pair: the library opens the slave through a COM link, the test plays the device on
// the master. The test keeps its own slave descriptor open so that the master never sees a
// hang-up between opens, and to read back the line settings.
class PtyPair {
public:
    PtyPair()
    {
        char name[128] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        slavePath_ = name;
        termios raw{};
        tcgetattr(master_, &raw);
        cfmakeraw(&raw);
        tcsetattr(master_, TCSANOW, &raw);
    }
    ~PtyPair()
    {
        if (master_ >= 0) {
            close(master_);
        }
        if (slave_ >= 0) {
            close(slave_);
        }
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return master_; }
    int slave() const { return slave_; }
    const std::string& slavePath() const { return slavePath_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

// XDG_CONFIG_HOME at a fresh temporary folder with kelvo/ports in it, for the test's life.
class PortDirectory {
public:
    PortDirectory()
    {
        char pattern[] = "/tmp/kelvo-link-test.XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        root_ = made;
        ports_ = root_ / "kelvo" / "ports";
        std::filesystem::create_directories(ports_);
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            oldValue_ = old;
            hadOld_ = true;
        }
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    }
    ~PortDirectory()
    {
        if (hadOld_) {
            setenv("XDG_CONFIG_HOME", oldValue_.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    PortDirectory(const PortDirectory&) = delete;
    PortDirectory& operator=(const PortDirectory&) = delete;

    std::string LinkPath(int port) const { return (ports_ / ("COM" + std::to_string(port))).string(); }
    void Link(int port, const std::string& target) const
    {
        ASSERT_EQ(symlink(target.c_str(), LinkPath(port).c_str()), 0) << target;
    }
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& ports() const { return ports_; }

private:
    std::filesystem::path root_;
    std::filesystem::path ports_;
    std::string oldValue_;
    bool hadOld_ = false;
};

struct RecordedMessage {
    std::string text;
    std::string caption;
    unsigned int type = 0;
    std::thread::id thread;
};

// The "window": records each box; onShow runs while the box is "open".
class RecordingOwner {
public:
    RecordingOwner() : owner_{&RecordingOwner::Show, this} {}
    RecordingOwner(const RecordingOwner&) = delete;
    RecordingOwner& operator=(const RecordingOwner&) = delete;

    KelvoMessageOwner* get() { return &owner_; }
    const std::vector<RecordedMessage>& messages() const { return messages_; }
    void clear() { messages_.clear(); }
    std::function<void(const RecordedMessage&)> onShow;

private:
    static void Show(KelvoMessageOwner* owner, const char* text, const char* caption,
                     unsigned int type)
    {
        auto* self = static_cast<RecordingOwner*>(owner->context);
        self->messages_.push_back({text, caption, type, std::this_thread::get_id()});
        if (self->onShow) {
            self->onShow(self->messages_.back());
        }
    }

    KelvoMessageOwner owner_;
    std::vector<RecordedMessage> messages_;
};

// The bytes with their CRC appended, low byte first.
inline Bytes WithCrc(Bytes bytes)
{
    const std::uint16_t crc = ModbusCrc(bytes);
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

// Puts the library state back as at load, closing any port a test left open.
inline void ResetLinkState()
{
    fnCOM_Close();
    State() = LinkState{};
}

// Device side: waits for up to count bytes on fd until the deadline.
inline Bytes ReadBytes(int fd, std::size_t count, std::chrono::milliseconds timeout)
{
    Bytes bytes;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bytes.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        std::uint8_t chunk[512];
        const ssize_t got = read(fd, chunk, std::min(sizeof chunk, count - bytes.size()));
        if (got > 0) {
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
    }
    return bytes;
}

inline void WriteBytes(int fd, const Bytes& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + sent, bytes.size() - sent);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
        } else {
            ADD_FAILURE() << "device write failed";
            return;
        }
    }
}

// Bytes waiting to be read on fd (the library's receive queue when fd is the slave).
inline int QueuedBytes(int fd)
{
    int queued = 0;
    ioctl(fd, FIONREAD, &queued);
    return queued;
}

} // namespace kelvo::link::test
