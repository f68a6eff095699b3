// SerialPort on POSIX termios (Linux). The steps of the open map onto termios as:
//   CreateFileW, no sharing  open(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK), then an
//                            exclusive flock (root bypasses TIOCEXCL, flock holds for everyone)
//                            and TIOCEXCL
//   GetCommState             tcgetattr
//   SetCommState             tcsetattr, then tcgetattr to see that the settings took
//   GetCommTimeouts          the file status flags (F_GETFL) and VMIN / VTIME: what decides
//                            how a read returns on a tty
//   SetCommTimeouts          O_NONBLOCK and VMIN = VTIME = 0, read back; the timing itself is
//                            done here with poll on monotonic deadlines
//   SetupComm                the kernel owns the tty queues (the line discipline's 4096-byte
//                            read buffer, the driver's transmit buffer, at least 4096 bytes)
//                            and no call sizes them; what stands in is asking the kernel for
//                            both queues' fill (TIOCINQ, TIOCOUTQ), which fails when the
//                            device has no such queues
//   FlushFileBuffers         tcdrain
// Beyond those: the driver's low-latency mode is asked for at the open (ASYNC_LOW_LATENCY
// through TIOCGSERIAL / TIOCSSERIAL; USB adapters then hand received bytes over after 1 ms
// instead of their latency timer's 16) and the previous flags are given back at the close. A port
// without it (a pseudo-terminal, most on-board UARTs) is used as it is.
#include "serial_port_posix.h"

#include "posix_clock.h"
#include "posix_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <optional>

#include "serial_port.h"

namespace kelvo::link {

namespace posix {

namespace {

constexpr tcflag_t kLineFlags = CSIZE | PARENB | PARODD | CSTOPB | CLOCAL | CREAD | CRTSCTS;
constexpr tcflag_t kRawInputFlags = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                    IXON | IXOFF | IXANY | INPCK;
constexpr tcflag_t kRawLocalFlags = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
constexpr tcflag_t kRawOutputFlags = OPOST;

// Linux: Unix98 pty slaves have the majors 136 to 143 (UNIX98_PTY_SLAVE_MAJOR, 8 of them).
constexpr unsigned int kPtySlaveFirstMajor = 136;
constexpr unsigned int kPtySlaveMajorCount = 8;

} // namespace

speed_t SpeedConstant(std::uint32_t baudRate)
{
    switch (baudRate) {
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    default: return B0;
    }
}

bool ApplyLineSettings(termios& settings, const LineSettings& line)
{
    const speed_t speed = SpeedConstant(line.baudRate);
    if (speed == B0) {
        return false;
    }
    cfmakeraw(&settings);
    settings.c_iflag &= ~kRawInputFlags; // also no software flow control, no parity check
    settings.c_cflag &= ~kLineFlags;     // also no hardware flow control
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    if (line.parity != Parity::None) {
        settings.c_cflag |= PARENB;
        if (line.parity == Parity::Odd) {
            settings.c_cflag |= PARODD;
        }
    }
    if (line.stopBits == 2) {
        settings.c_cflag |= CSTOPB;
    }
    return cfsetispeed(&settings, speed) == 0 && cfsetospeed(&settings, speed) == 0;
}

bool LineSettingsTookEffect(const termios& wanted, const termios& got, bool pseudoTerminal)
{
    tcflag_t compared = kLineFlags;
    if (pseudoTerminal) {
        compared &= ~static_cast<tcflag_t>(PARENB);
    }
    return (wanted.c_cflag & compared) == (got.c_cflag & compared) &&
           (wanted.c_iflag & kRawInputFlags) == (got.c_iflag & kRawInputFlags) &&
           (wanted.c_lflag & kRawLocalFlags) == (got.c_lflag & kRawLocalFlags) &&
           (wanted.c_oflag & kRawOutputFlags) == (got.c_oflag & kRawOutputFlags) &&
           cfgetispeed(&wanted) == cfgetispeed(&got) && cfgetospeed(&wanted) == cfgetospeed(&got);
}

namespace {

using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC on Linux

bool IsPseudoTerminal(int fd)
{
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) {
        return false;
    }
    const unsigned int deviceMajor = major(status.st_rdev);
    return deviceMajor >= kPtySlaveFirstMajor &&
           deviceMajor < kPtySlaveFirstMajor + kPtySlaveMajorCount;
}

// The driver's low-latency flag: set at the open when the driver has it; the flags found are
// kept so that the close can give them back.
std::optional<serial_struct> AskForLowLatency(int fd)
{
    serial_struct found{};
    if (ioctl(fd, TIOCGSERIAL, &found) != 0) {
        return std::nullopt; // a pseudo-terminal, or a driver without the request
    }
    if ((found.flags & ASYNC_LOW_LATENCY) != 0) {
        return std::nullopt; // already so: nothing to give back
    }
    serial_struct wanted = found;
    wanted.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &wanted) != 0) {
        return std::nullopt;
    }
    return found;
}

class PosixSerialPort final : public SerialPort {
public:
    PosixSerialPort(int fd, bool exclusive)
        : fd_(fd), exclusive_(exclusive), serialFlagsFound_(AskForLowLatency(fd))
    {
    }
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    ~PosixSerialPort() override
    {
        if (serialFlagsFound_) {
            ioctl(fd_, TIOCSSERIAL, &*serialFlagsFound_);
        }
        if (exclusive_) {
            ioctl(fd_, TIOCNXCL);
        }
        flock(fd_, LOCK_UN);
        close(fd_);
    }

    std::optional<SetupFailure> SetUp(const PortSetup& setup) override
    {
        const auto failed = [](SetupStep step) { return SetupFailure{step, NetworkFailure::None, errno}; };
        if (!ReadLineSettings()) {
            return failed(SetupStep::ReadLineSettings);
        }
        if (!WriteLineSettings(setup.line)) {
            return failed(SetupStep::WriteLineSettings);
        }
        if (!ReadTimeouts()) {
            return failed(SetupStep::ReadTimeouts);
        }
        if (!WriteTimeouts(setup.timeouts)) {
            return failed(SetupStep::WriteTimeouts);
        }
        if (!SetQueueSizes(setup.receiveQueueBytes, setup.sendQueueBytes)) {
            return failed(SetupStep::SetQueueSizes);
        }
        if (!WaitUntilSent()) {
            return failed(SetupStep::WaitUntilSent);
        }
        return std::nullopt;
    }

    bool WaitUntilSent() override
    {
        while (tcdrain(fd_) != 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        return true;
    }

    bool DiscardReceived() override { return tcflush(fd_, TCIFLUSH) == 0; }

    bool Write(std::span<const std::uint8_t> bytes) override
    {
        const auto deadline = Clock::now() + timeouts_.writeConstant +
                              timeouts_.writePerByte * static_cast<long>(bytes.size());
        return SendAll(fd_, bytes, deadline, &write);
    }

    std::optional<std::size_t> ReadReceived(std::span<std::uint8_t> buffer) override
    {
        for (;;) {
            // VMIN = VTIME = 0: an empty queue reads as 0 bytes.
            const ssize_t got = read(fd_, buffer.data(), buffer.size());
            if (got >= 0) {
                return static_cast<std::size_t>(got);
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return 0;
            }
            return std::nullopt; // EIO: the other end has gone
        }
    }

    InputWait WaitForInput(Clock::time_point deadline) override
    {
        const int ready = WaitFor(fd_, POLLIN, deadline);
        if (ready == 0) {
            return InputWait::TimedOut;
        }
        // A hang-up or an error wakes poll as well, with nothing to read.
        int waiting = 0;
        if (ready > 0 && ioctl(fd_, TIOCINQ, &waiting) == 0 && waiting > 0) {
            return InputWait::Arrived;
        }
        // A device that reports an error is waited on as if it had stayed silent: the callers
        // repeat transactions without a pause, and an unplugged adapter must not turn that into a
        // busy loop.
        posix::SleepUntil(deadline);
        return InputWait::Failed;
    }

    std::optional<SetupFailure> ChangeLine(const LineSettings& line) override
    {
        const auto failed = [](SetupStep step) { return SetupFailure{step, NetworkFailure::None, errno}; };
        termios current{};
        if (tcgetattr(fd_, &current) != 0) {
            return failed(SetupStep::ReadLineSettings);
        }
        // The line settings change; the reads still return at once with what is there.
        termios wanted = current;
        if (!ApplyLineSettings(wanted, line)) {
            return failed(SetupStep::WriteLineSettings);
        }
        LeaveOutWhatAPtyRefuses(wanted);
        wanted.c_cc[VMIN] = 0;
        wanted.c_cc[VTIME] = 0;
        termios got{};
        if (tcsetattr(fd_, TCSANOW, &wanted) != 0 || tcgetattr(fd_, &got) != 0 ||
            !LineSettingsTookEffect(wanted, got, IsPseudoTerminal(fd_)) || got.c_cc[VMIN] != 0 ||
            got.c_cc[VTIME] != 0) {
            return failed(SetupStep::WriteLineSettings);
        }
        settings_ = got;
        return std::nullopt;
    }

    // A USB serial adapter's latency timer (FTDI chips: /sys/class/tty/ttyUSB<n>/device/latency_timer,
    // 1 ms once the low-latency mode took, else 16), read now; nothing for a device without one.
    std::optional<std::chrono::microseconds> Latency() const override
    {
        char target[256] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd_);
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) {
            return std::nullopt;
        }
        const std::string device(target, static_cast<std::size_t>(length));
        const std::string name = device.substr(device.find_last_of('/') + 1);
        std::FILE* timer = std::fopen(("/sys/class/tty/" + name + "/device/latency_timer").c_str(), "r");
        if (timer == nullptr) {
            return std::nullopt;
        }
        int milliseconds = -1;
        const int read = std::fscanf(timer, "%d", &milliseconds);
        std::fclose(timer);
        if (read != 1 || milliseconds < 0) {
            return std::nullopt;
        }
        return std::chrono::milliseconds(milliseconds);
    }

    Clock::time_point Now() const override { return Clock::now(); }
    void SleepUntil(Clock::time_point deadline) override { posix::SleepUntil(deadline); }

private:
    // A pseudo-terminal carries no parity: it clears PARENB on every change (keeping PARODD), and
    // some kernels refuse a change that is left with nothing to change once PARENB is cleared
    // (EINVAL), so that a second open at the parity already set would fail. It is not asked for
    // there; the read-back leaves it out of the comparison all the same.
    void LeaveOutWhatAPtyRefuses(termios& wanted) const
    {
        if (IsPseudoTerminal(fd_)) {
            wanted.c_cflag &= ~static_cast<tcflag_t>(PARENB);
        }
    }

    bool ReadLineSettings()
    {
        settings_ = termios{};
        return tcgetattr(fd_, &settings_) == 0;
    }

    bool WriteLineSettings(const LineSettings& line)
    {
        termios wanted = settings_;
        if (!ApplyLineSettings(wanted, line)) {
            return false;
        }
        LeaveOutWhatAPtyRefuses(wanted);
        if (tcsetattr(fd_, TCSANOW, &wanted) != 0) {
            return false;
        }
        termios got{};
        if (tcgetattr(fd_, &got) != 0 ||
            !LineSettingsTookEffect(wanted, got, IsPseudoTerminal(fd_))) {
            return false;
        }
        settings_ = got;
        return true;
    }

    bool ReadTimeouts()
    {
        statusFlags_ = fcntl(fd_, F_GETFL);
        termios current{};
        if (statusFlags_ == -1 || tcgetattr(fd_, &current) != 0) {
            return false;
        }
        settings_ = current;
        return true;
    }

    bool WriteTimeouts(const PortTimeouts& timeouts)
    {
        // A read must return at once with what is there: the timing is the transaction's own.
        termios wanted = settings_;
        wanted.c_cc[VMIN] = 0;
        wanted.c_cc[VTIME] = 0;
        if (fcntl(fd_, F_SETFL, statusFlags_ | O_NONBLOCK) != 0 ||
            tcsetattr(fd_, TCSANOW, &wanted) != 0) {
            return false;
        }
        termios got{};
        const int flags = fcntl(fd_, F_GETFL);
        if (flags == -1 || (flags & O_NONBLOCK) == 0 || tcgetattr(fd_, &got) != 0 ||
            got.c_cc[VMIN] != 0 || got.c_cc[VTIME] != 0) {
            return false;
        }
        timeouts_ = timeouts;
        return true;
    }

    bool SetQueueSizes(std::size_t /*receiveBytes*/, std::size_t /*sendBytes*/)
    {
        // The kernel's queues are fixed and larger than the 500 bytes asked for; see the top
        // of this file.
        int waiting = 0;
        return ioctl(fd_, TIOCINQ, &waiting) == 0 && ioctl(fd_, TIOCOUTQ, &waiting) == 0;
    }

    int fd_;
    bool exclusive_;
    termios settings_{};
    int statusFlags_ = 0;
    PortTimeouts timeouts_{};
    std::optional<serial_struct> serialFlagsFound_;
};

} // namespace

} // namespace posix

std::unique_ptr<SerialPort> OpenSerialDevice(const std::string& path, int& error)
{
    // O_NONBLOCK: the open must not wait for carrier on a modem line without CLOCAL yet.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    // A serial port is a character device; a file, a directory or a FIFO placed under a port's
    // name is none. (A character device that is no terminal gets as far as reading its line
    // settings, which then fails with the message that says so.)
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) {
        close(fd);
        error = ENOTTY;
        return nullptr;
    }
    // Exclusive use: flock holds against any other open file description of the device, in
    // this process or another, root included.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? EBUSY : errno;
        close(fd);
        return nullptr;
    }
    // TIOCEXCL keeps other non-root openers out.
    bool exclusive = ioctl(fd, TIOCEXCL) == 0;
    if (!exclusive && errno != ENOTTY) {
        error = errno;
        flock(fd, LOCK_UN);
        close(fd);
        return nullptr;
    }
    error = 0;
    return std::make_unique<posix::PosixSerialPort>(fd, exclusive);
}

} // namespace kelvo::link
