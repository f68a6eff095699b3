// fnCOM_Open / fnCOM_Close / fnSetTimeOut / fnSetWnd: over real pseudo-terminals, on files that
// are no terminal, and on a scripted port for the steps a real device will not fail on demand.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "fake_serial_port.h"
#include "link_test_support.h"

namespace kelvo::link::test {
namespace {

// Each open failure message starts with this text, then the device path, CR LF and one line of
// reason.
constexpr const char* kOpenFailed = "Ошибка открытия COM порта. ";
constexpr const char* kGetSettingsFailed = "Невозможно получить настройки COM порта.";
constexpr const char* kCaption = "Ошибка COM";

// Fixture for the open tests. The library's global state is reset before and after each test. A
// recording owner is set up so every message box can be checked, and a private port directory maps
// COM numbers to links.
class LinkOpen : public testing::Test {
protected:
    void SetUp() override
    {
        // The link state is global to the process, so each test starts from the state at load and
        // leaves nothing for the next one.
        ResetLinkState();
        ASSERT_EQ(fnSetWnd(owner.get()), 1);
    }
    void TearDown() override
    {
        ResetLinkState();
        // Clears the scripted device pointer that LinkOpenSteps sets, so the next test cannot
        // reach a FakeDevice that no longer exists.
        fakeDevice = nullptr;
    }

    // The open message, its path, and below them the line that says why.
    void ExpectOpenFailure(const std::string& path, const std::string& why)
    {
        ASSERT_EQ(owner.messages().size(), 1u);
        // Only the first message is checked; the size assertion above makes it the only one.
        const std::string& text = owner.messages()[0].text;
        const std::string first = std::string(kOpenFailed) + path + "\r\n";
        ASSERT_EQ(text.substr(0, first.size()), first) << text;
        EXPECT_NE(text.find(why, first.size()), std::string::npos) << text;
        // Searching for a newline after the header line makes sure the reason is one line.
        EXPECT_EQ(text.find('\n', first.size()), std::string::npos) << "one line of reason: " << text;
        EXPECT_EQ(owner.messages()[0].caption, kCaption);
        EXPECT_EQ(owner.messages()[0].type, KELVO_MB_ICONERROR);
    }

    void ExpectOneMessage(const std::string& text)
    {
        ASSERT_EQ(owner.messages().size(), 1u);
        EXPECT_EQ(owner.messages()[0].text, text);
        EXPECT_EQ(owner.messages()[0].caption, kCaption);
        EXPECT_EQ(owner.messages()[0].type, KELVO_MB_ICONERROR);
        // The box must be shown on the thread that called the open.
        EXPECT_EQ(owner.messages()[0].thread, std::this_thread::get_id());
    }

    RecordingOwner owner;
    PortDirectory ports;
};

// Whether someone holds an exclusive flock on the file (tried from a fresh descriptor).
bool Locked(const std::string& path)
{
    // A new open gives a separate open file description, so its flock competes with the library's
    // lock. O_NONBLOCK keeps the open of a terminal from waiting for carrier. A path that cannot
    // be opened counts as not locked.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Only EWOULDBLOCK counts as held by another; any other flock error gives false.
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return locked;
}

int Exclusive(int fd)
{
    // TIOCGEXCL reports whether exclusive mode is set on the terminal. The result is -1 if the
    // ioctl fails and leaves the value unchanged.
    int exclusive = -1;
    ioctl(fd, TIOCGEXCL, &exclusive);
    return exclusive;
}

TEST(LinkStateAtLoad, NoPortNoDelaysNoOwner)
{
    // A default-built LinkState must match the library just after load: no port, zero delays, no
    // owner, and an 8-byte request and 260-byte response buffer.
    const LinkState atLoad;
    EXPECT_EQ(atLoad.port, nullptr);
    EXPECT_EQ(atLoad.readDelayMs, 0u);
    EXPECT_EQ(atLoad.writeDelayMs, 0u);
    EXPECT_EQ(atLoad.owner, nullptr);
    EXPECT_EQ(atLoad.request.size(), 8u);
    EXPECT_EQ(atLoad.response.size(), 260u);
}

TEST_F(LinkOpen, OpensAPtyAndCloses)
{
    PtyPair pty;
    // COM3 is routed to the pty slave through a link in the test's port directory.
    ports.Link(3, pty.slavePath());
    EXPECT_EQ(fnCOM_Open(3, 2, 0, 0, 0), 0);
    EXPECT_NE(State().port, nullptr);
    EXPECT_TRUE(owner.messages().empty());
    EXPECT_EQ(fnCOM_Close(), 0);
    EXPECT_EQ(State().port, nullptr);
    // A second close with the port already gone still returns 0 and keeps the port null.
    EXPECT_EQ(fnCOM_Close(), 0);
    EXPECT_EQ(State().port, nullptr);
}

TEST_F(LinkOpen, CloseWithoutPortDoesNothing)
{
    EXPECT_EQ(fnCOM_Close(), 0);
    EXPECT_EQ(fnCOM_Close(), 0);
    EXPECT_TRUE(owner.messages().empty());
}

TEST_F(LinkOpen, DelaysFromSetTimeOutDoNotSurviveAnOpen)
{
    PtyPair pty;
    ports.Link(1, pty.slavePath());
    EXPECT_EQ(fnSetTimeOut(100, 200), 0);
    EXPECT_EQ(State().readDelayMs, 100u);
    EXPECT_EQ(State().writeDelayMs, 200u);
    // Opening replaces any earlier delays with the defaults 10 ms for read and 50 ms for write.
    // fnSetTimeOut must therefore come after fnCOM_Open to take effect.
    ASSERT_EQ(fnCOM_Open(1, 2, 0, 0, 0), 0);
    EXPECT_EQ(State().readDelayMs, 10u);
    EXPECT_EQ(State().writeDelayMs, 50u);
    EXPECT_EQ(fnSetTimeOut(30, 70), 0);
    fnCOM_Close();
    EXPECT_EQ(State().readDelayMs, 30u) << "the delays keep their values after a close";
    EXPECT_EQ(State().writeDelayMs, 70u);
}

TEST_F(LinkOpen, NegativeDelaysCountAsZero)
{
    // -2147483647 - 1 spells INT_MIN without the literal 2147483648, which does not fit in an int.
    // Both negative values are stored as 0.
    EXPECT_EQ(fnSetTimeOut(-1, -2147483647 - 1), 0);
    EXPECT_EQ(State().readDelayMs, 0u);
    EXPECT_EQ(State().writeDelayMs, 0u);
    // Each delay is clamped on its own: a valid read delay is kept when the write delay is
    // negative.
    EXPECT_EQ(fnSetTimeOut(5, -5), 0);
    EXPECT_EQ(State().readDelayMs, 5u);
    EXPECT_EQ(State().writeDelayMs, 0u);
}

TEST_F(LinkOpen, FailedOpenStillResetsTheDelays)
{
    fnSetTimeOut(100, 200);
    // COM4000 has no device, yet the defaults are still written, so the reset happens before the
    // open can fail.
    EXPECT_EQ(fnCOM_Open(4000, 2, 0, 0, 0), 1);
    EXPECT_EQ(State().readDelayMs, 10u);
    EXPECT_EQ(State().writeDelayMs, 50u);
}

TEST_F(LinkOpen, PortWithNoDeviceShowsThePathTried)
{
    EXPECT_EQ(fnCOM_Open(4000, 2, 0, 0, 0), 1);
    // With no link in the port directory, port 4000 falls back to /dev/ttyS3999: port n maps to
    // ttyS(n-1).
    ExpectOpenFailure("/dev/ttyS3999", "Устройства нет: /dev/ttyS3999 не найден");
    EXPECT_EQ(State().port, nullptr);
    EXPECT_EQ(fnCOM_Close(), 0);
    EXPECT_EQ(owner.messages().size(), 1u) << "close shows nothing";
}

TEST_F(LinkOpen, Com0TriesTheLinkPath)
{
    // COM0 has no ttyS fallback, so only the link path is tried and named.
    EXPECT_EQ(fnCOM_Open(0, 2, 0, 0, 0), 1);
    ExpectOpenFailure(ports.LinkPath(0), "Устройства нет");
    EXPECT_EQ(State().port, nullptr);
}

// The real causes of a port that cannot be opened, each with the line that says why.
TEST_F(LinkOpen, OpenFailureSaysWhy)
{
    PtyPair held;
    const std::string file = (ports.root() / "not-a-port").string();
    std::ofstream(file) << "x";
    const std::string fifo = (ports.root() / "a-fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A link to a by-id path that does not exist, which the library must report as a dangling link
    // and not as a missing device.
    ports.Link(2, "/dev/serial/by-id/usb-FTDI_unplugged-if00-port0");
    ports.Link(3, held.slavePath());
    ports.Link(5, file);
    ports.Link(6, fifo);
    // A directory, a FIFO and a regular file can all be opened or found, yet none is a terminal,
    // so each must be reported as not serial.
    ports.Link(7, ports.root().string());

    // Another process holds port 3, as another Kelvo or kelvo-log would.
    int ready[2];
    // The pipe tells the parent the child has taken the lock. Without it the parent's open could
    // run before the flock and see the port free.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(ready[0]);
        const int fd = open(held.slavePath().c_str(), O_RDWR | O_NOCTTY);
        // The child reports y only if it both opened the slave and took the exclusive flock.
        const bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (write(ready[1], locked ? "y" : "n", 1) != 1) {
            _exit(2);
        }
        // The child sleeps holding the lock until the SIGKILL below. _exit skips the test
        // framework's cleanup in the child.
        pause();
        _exit(0);
    }
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    ASSERT_EQ(answer, 'y');

    // The same facts for tools, through fnLastOpen: the cause, the path tried, the holder.
    const struct {
        int port;
        std::string why;
        // KELVO_OPEN_* code that fnLastOpen must report for this port.
        int cause;
    } cases[] = {
        {4000, "Устройства нет: /dev/ttyS3999 не найден (адаптер отключён, или ссылка COM4000", KELVO_OPEN_NO_DEVICE},
        {2, "Устройства нет: ссылка COM2 указывает на /dev/serial/by-id/usb-FTDI_unplugged-if00-port0",
         KELVO_OPEN_DANGLING_LINK},
        {3, "Порт занят другой программой: link_open_test (PID " + std::to_string(holder) + ").", KELVO_OPEN_IN_USE},
        {5, "Это не последовательный порт: " + ports.LinkPath(5), KELVO_OPEN_NOT_SERIAL},
        {6, "Это не последовательный порт: " + ports.LinkPath(6), KELVO_OPEN_NOT_SERIAL},
        {7, "Это не последовательный порт: " + ports.LinkPath(7), KELVO_OPEN_NOT_SERIAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        owner.clear();
        EXPECT_EQ(fnCOM_Open(c.port, 2, 0, 0, 0), 1);
        // Port 4000 has no link, so the path tried is the ttyS fallback; every other case names
        // its link.
        const std::string path = c.port == 4000 ? "/dev/ttyS3999" : ports.LinkPath(c.port);
        ExpectOpenFailure(path, c.why);
        EXPECT_EQ(State().port, nullptr);

        KelvoOpenReport report{};
        ASSERT_EQ(fnLastOpen(&report), 1);
        EXPECT_EQ(report.cause, c.cause);
        EXPECT_EQ(report.port, c.port);
        EXPECT_EQ(std::string(report.device), path);
        // Every failure in this table carries a nonzero system error, the missing device included.
        EXPECT_NE(report.systemError, 0);
        if (c.cause == KELVO_OPEN_IN_USE) {
            ASSERT_EQ(report.holderCount, 1);
            EXPECT_EQ(report.holders[0].pid, holder);
            EXPECT_STREQ(report.holders[0].command, "link_open_test");
        } else {
            EXPECT_EQ(report.holderCount, 0);
        }
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    // Once the holder is killed and reaped its lock is gone, so the same port opens.
    EXPECT_EQ(fnCOM_Open(3, 2, 0, 0, 0), 0) << "free again once the holder is gone";
}

// A device the user may not open: the box says what is true of the device (owner, group, mode)
// and of the process (user, groups), and advises usermod only for a group the user lacks. Root
// may open anything, so each open is tried by a child that has become the user nobody, with or
// without the device's group.
TEST_F(LinkOpen, NoPermissionSaysTheDeviceAndTheProcessAndAdvisesOnlyWhatHelps)
{
    // The test needs root to chown the pty and to drop to another user, and it is skipped
    // otherwise.
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can make a device of another owner and become another user";
    }
    const group* dialout = getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    const gid_t nogroup = 65534;
    // Uses the group's name when the system has one for gid 65534, otherwise the number; the
    // expected text must match what the library prints.
    const std::string nogroupName = getgrgid(nogroup) != nullptr ? getgrgid(nogroup)->gr_name : "65534";
    struct Case {
        const char* name;
        mode_t mode;
        bool childInDialout;
        std::vector<std::string> said;
        std::vector<std::string> notSaid;
    };
    // Common start of the reason: owner root, group dialout, and the mode the case sets.
    const std::string facts = "Нет доступа к устройству (владелец root, группа dialout, права ";
    const Case cases[] = {
        {"the group may, the user is not in it",
         0660,
         false,
         {facts + "rw-rw----; программа работает как nobody, группы: " + nogroupName + "): пользователь nobody не "
                  "входит в группу dialout. Добавьте его командой sudo usermod -aG dialout nobody и войдите в систему "
                  "заново."},
         {}},
        {"only root may, the user is in the group already",
         0600,
         true,
         {facts + "rw-------; программа работает как nobody, группы: " + nogroupName + " dialout): права устройства "
                  "не дают пользователю nobody чтения и записи, и вступление в группу не поможет"},
         {"usermod", "не входит в группу"}},
    };
    // The port directory and its subdirectories must be traversable by the unprivileged child, or
    // its open would fail on the link path and not on the device.
    ASSERT_EQ(chmod(ports.root().c_str(), 0755), 0);
    ASSERT_EQ(chmod((ports.root() / "kelvo").c_str(), 0755), 0);
    ASSERT_EQ(chmod((ports.root() / "kelvo" / "ports").c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        // The link from the last case is removed first so Link can point COM4 at this case's pty.
        std::filesystem::remove(ports.LinkPath(4));
        ports.Link(4, pty.slavePath());
        ASSERT_EQ(fchown(pty.slave(), 0, dialout->gr_gid), 0);
        ASSERT_EQ(fchmod(pty.slave(), c.mode), 0);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(report[0]);
            const gid_t groups[] = {dialout->gr_gid};
            // setgroups and setgid must come before setuid; once the uid is no longer root, the
            // groups can no longer be changed. Exit code 3 marks a failed drop.
            if (setgroups(c.childInDialout ? 1 : 0, groups) != 0 || setgid(nogroup) != 0 || setuid(65534) != 0) {
                _exit(3);
            }
            RecordingOwner childOwner;
            fnSetWnd(childOwner.get());
            const int result = fnCOM_Open(4, 2, 0, 0, 0);
            KelvoOpenReport last{};
            fnLastOpen(&last);
            const std::string text = childOwner.messages().empty() ? "" : childOwner.messages()[0].text;
            // Sends the return value and the cause on the first line and the shown message after
            // it, since the child's results can only reach the parent through the pipe.
            const std::string line = std::to_string(result) + " " + std::to_string(last.cause) + "\n" + text;
            if (write(report[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
                _exit(2);
            }
            _exit(0);
        }
        close(report[1]);
        std::string got;
        char buffer[1024];
        ssize_t n = 0;
        // Reads until end of file, which comes once the child has exited and closed its write end.
        while ((n = read(report[0], buffer, sizeof buffer)) > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
        }
        close(report[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become nobody";
        // The first line must be the failed return 1 and the permission cause.
        EXPECT_EQ(got.substr(0, got.find('\n')), "1 " + std::to_string(KELVO_OPEN_PERMISSION));
        EXPECT_NE(got.find(std::string(kOpenFailed) + ports.LinkPath(4) + "\r\n"), std::string::npos) << got;
        for (const std::string& said : c.said) {
            EXPECT_NE(got.find(said), std::string::npos) << got;
        }
        for (const std::string& notSaid : c.notSaid) {
            EXPECT_EQ(got.find(notSaid), std::string::npos) << got;
        }
    }
}

// fnLastOpen from the load on: nothing, then each open as it went, whatever closes between.
TEST_F(LinkOpen, TheLastOpenIsToldThroughTheInterface)
{
    KelvoOpenReport report{};
    // Preset to -1 so the test can see that fnLastOpen wrote the field.
    report.cause = -1;
    ASSERT_EQ(fnLastOpen(&report), 1);
    EXPECT_EQ(report.cause, KELVO_OPEN_NONE);
    EXPECT_STREQ(report.device, "");
    // A null report pointer is refused with 0.
    EXPECT_EQ(fnLastOpen(nullptr), 0);

    PtyPair pty;
    ports.Link(3, pty.slavePath());
    ASSERT_EQ(fnCOM_Open(3, 2, 0, 0, 0), 0);
    fnCOM_Close();
    // The close in between does not clear the record of the last open.
    ASSERT_EQ(fnLastOpen(&report), 1);
    EXPECT_EQ(report.cause, KELVO_OPEN_OK);
    EXPECT_EQ(report.port, 3);
    EXPECT_EQ(std::string(report.device), ports.LinkPath(3));
    EXPECT_EQ(report.systemError, 0);

    // A device that opens but takes no line settings.
    ports.Link(6, "/dev/null");
    // /dev/null opens but has no terminal attributes, so the cause is SETTINGS, not NOT_SERIAL.
    EXPECT_EQ(fnCOM_Open(6, 2, 0, 0, 0), 1);
    ASSERT_EQ(fnLastOpen(&report), 1);
    EXPECT_EQ(report.cause, KELVO_OPEN_SETTINGS);
    EXPECT_EQ(std::string(report.device), ports.LinkPath(6));
}

// fnPortDevice names what fnCOM_Open would try, and cuts it to the room given.
TEST_F(LinkOpen, PortDeviceIsThePathAnOpenTries)
{
    char device[KELVO_DEVICE_CAPACITY];
    // The return value is the full length of the path; the path itself is written NUL-terminated.
    EXPECT_EQ(fnPortDevice(4000, device, sizeof device), int(std::strlen("/dev/ttyS3999")));
    EXPECT_STREQ(device, "/dev/ttyS3999");
    ports.Link(4000, "/dev/null");
    const std::string link = ports.LinkPath(4000);
    EXPECT_EQ(fnPortDevice(4000, device, sizeof device), int(link.size()));
    EXPECT_EQ(std::string(device), link);

    char small[5];
    // The full length is still returned when the buffer is too small, and the text is cut to
    // size-1 characters plus the NUL: 4 of the link path here.
    EXPECT_EQ(fnPortDevice(4000, small, sizeof small), int(link.size()));
    EXPECT_EQ(std::string(small), link.substr(0, 4));
    // A null buffer or a zero size gives -1.
    EXPECT_EQ(fnPortDevice(4000, nullptr, 10), -1);
    EXPECT_EQ(fnPortDevice(4000, device, 0), -1);

    // A link to a network line names the line, as the open reports it: the URL.
    const std::string url = "socket://192.0.2.7:4001";
    ports.Link(4001, url);
    // A link whose target is a URL is reported as the URL itself, not as the link's path.
    EXPECT_EQ(fnPortDevice(4001, device, sizeof device), int(url.size()));
    EXPECT_EQ(std::string(device), url);
}

// A network line named by its URL is opened as a COM link to it is, and reported with port 0.
TEST_F(LinkOpen, AUrlOpensAsACOMLinkToItWould)
{
    // A loopback port nobody listens on: bound, never listening, so nothing else takes it.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 lets the kernel choose a free port, and getsockname then reads it back.
    // Since the socket never listens, a connect to it is refused.
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "socket://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    ports.Link(7, url);

    KelvoOpenReport report{};
    EXPECT_EQ(fnURL_Open(url.c_str(), 2, 0, 0, 0), 1);
    ASSERT_EQ(fnLastOpen(&report), 1);
    EXPECT_EQ(report.cause, KELVO_OPEN_CONNECTION_REFUSED);
    EXPECT_EQ(report.port, 0);
    EXPECT_EQ(std::string(report.device), url);
    // Keeps the message from the URL open so it can be compared with the one from the COM link.
    const std::string byUrl = owner.messages().empty() ? "" : owner.messages().back().text;

    EXPECT_EQ(fnCOM_Open(7, 2, 0, 0, 0), 1);
    ASSERT_EQ(fnLastOpen(&report), 1);
    EXPECT_EQ(report.cause, KELVO_OPEN_CONNECTION_REFUSED);
    EXPECT_EQ(report.port, 7);
    EXPECT_EQ(std::string(report.device), url);
    ASSERT_EQ(owner.messages().size(), 2u);
    // Opening by URL and through a COM link to the same URL must show the same text. Only the
    // reported port differs, 0 against 7.
    EXPECT_EQ(owner.messages()[1].text, byUrl);
    EXPECT_EQ(byUrl.substr(0, std::strlen(kOpenFailed) + url.size()), kOpenFailed + url);

    // A plain path and a null pointer both make fnURL_Open fail.
    EXPECT_EQ(fnURL_Open("/dev/ttyS0", 2, 0, 0, 0), 1) << "a path is no URL";
    EXPECT_EQ(fnURL_Open(nullptr, 2, 0, 0, 0), 1);
    // A misspelt scheme behind a COM link is a fault of the link, told as such: no server, no
    // retry, mends it.
    ports.Link(8, "sockte://127.0.0.1:4101");
    EXPECT_EQ(fnCOM_Open(8, 2, 0, 0, 0), 1);
    ASSERT_EQ(fnLastOpen(&report), 1);
    // The misspelt scheme is reported as not understood, with the link's text as the device, so
    // nothing is connected or retried.
    EXPECT_EQ(report.cause, KELVO_OPEN_NOT_UNDERSTOOD);
    EXPECT_EQ(std::string(report.device), "sockte://127.0.0.1:4101");
    close(holder);
}

TEST_F(LinkOpen, DevNullIsNoTerminal)
{
    ports.Link(6, "/dev/null");
    EXPECT_EQ(fnCOM_Open(6, 2, 0, 0, 0), 1);
    // Here the message is exactly the settings text, with no open prefix or path, because the open
    // itself succeeded.
    ExpectOneMessage(kGetSettingsFailed);
    EXPECT_EQ(State().port, nullptr);
}

TEST_F(LinkOpen, OpenPortIsHeldExclusively)
{
    PtyPair pty;
    ports.Link(3, pty.slavePath());
    EXPECT_FALSE(Locked(pty.slavePath()));
    // Both guards are checked: the flock and the terminal's TIOCEXCL flag. They are set on open
    // and cleared on close.
    EXPECT_EQ(Exclusive(pty.slave()), 0);
    ASSERT_EQ(fnCOM_Open(3, 2, 0, 0, 0), 0);
    EXPECT_TRUE(Locked(pty.slavePath()));
    EXPECT_EQ(Exclusive(pty.slave()), 1);
    fnCOM_Close();
    EXPECT_FALSE(Locked(pty.slavePath()));
    EXPECT_EQ(Exclusive(pty.slave()), 0);
}

TEST_F(LinkOpen, SecondProcessCannotOpenTheSamePort)
{
    PtyPair pty;
    ports.Link(3, pty.slavePath());
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // The child is made before the parent opens, so it inherits no port of the parent's.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte = 0;
        close(go[1]);
        // The child waits for the parent's byte so that its open runs only after the parent holds
        // the port.
        if (read(go[0], &byte, 1) != 1) {
            _exit(3);
        }
        RecordingOwner childOwner;
        fnSetWnd(childOwner.get());
        const int result = fnCOM_Open(3, 2, 0, 0, 0);
        const bool messageRight = childOwner.messages().size() == 1 &&
                                  childOwner.messages()[0].text.rfind(
                                      std::string(kOpenFailed) + ports.LinkPath(3) + "\r\nПорт занят", 0) == 0;
        // The child's verdict is sent back as its exit code: 0 only if the open returned 1, left
        // no port and showed one message starting with the busy reason.
        _exit(result == 1 && State().port == nullptr && messageRight ? 0 : 1);
    }
    close(go[0]);
    ASSERT_EQ(fnCOM_Open(3, 2, 0, 0, 0), 0);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the second process's open must fail with the open message";
    // The parent's port survives the child's failed attempt.
    EXPECT_NE(State().port, nullptr);
}

struct ReadBackCase {
    int baud, data, stop, parity;
    // Bxxx speed expected back from tcgetattr for this case.
    speed_t speed;
    bool twoStopBits;
    bool odd; // PARODD; the pty driver clears PARENB whatever is asked, so only this shows
};

TEST_F(LinkOpen, LineSettingsReadBackOnThePty)
{
    // Each row is opened on the same pty; the last row mixes out-of-range indexes and must give
    // 9600, 8 data bits, two stop bits and no parity.
    const ReadBackCase cases[] = {
        {0, 0, 0, 0, B2400, false, false},
        {1, 0, 1, 1, B4800, true, false},
        {2, 0, 0, 2, B9600, false, true},
        {3, 0, 1, 0, B19200, true, false},
        {7, 0, 0, 0, B9600, false, false},  // baud 7 -> 9600
        {2, 0, 0, 5, B9600, false, false},  // parity 5 -> none
        {2, 0, 3, 0, B9600, true, false},   // stop 3 -> 2 stop bits
        {2, 9, 0, 2, B9600, false, true},   // any data index -> 8 bits
        {-4, -1, -1, -1, B9600, true, false},
    };
    PtyPair pty;
    ports.Link(1, pty.slavePath());
    // Start from something that is none of it.
    termios start{};
    tcgetattr(pty.slave(), &start);
    // The pty starts with 7 bits, hardware flow control, canonical mode and echo. Each cleared
    // flag is then proven to be the open's work, not a leftover.
    start.c_cflag = (start.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | CRTSCTS;
    start.c_lflag |= ICANON | ECHO;
    tcsetattr(pty.slave(), TCSANOW, &start);
    for (const ReadBackCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << "/" << c.data << "/" << c.stop << "/" << c.parity);
        ASSERT_EQ(fnCOM_Open(1, c.baud, c.data, c.stop, c.parity), 0);
        termios got{};
        ASSERT_EQ(tcgetattr(pty.slave(), &got), 0);
        EXPECT_EQ(cfgetospeed(&got), c.speed);
        EXPECT_EQ(cfgetispeed(&got), c.speed);
        EXPECT_EQ(got.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ((got.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ((got.c_cflag & PARODD) != 0, c.odd);
        EXPECT_EQ(got.c_cflag & (CLOCAL | CREAD | CRTSCTS), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(got.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(got.c_iflag & (IXON | IXOFF | ICRNL), 0u);
        EXPECT_EQ(got.c_oflag & OPOST, 0u);
        // VMIN 0 and VTIME 0 make a read return at once with what is there. The read timing is
        // left to the library's own timeouts.
        EXPECT_EQ(got.c_cc[VMIN], 0);
        EXPECT_EQ(got.c_cc[VTIME], 0);
        fnCOM_Close();
    }
    EXPECT_TRUE(owner.messages().empty());
}

// A pseudo-terminal clears PARENB on every change; some kernels then refuse a change that is left
// with nothing to change. The second open at the parity already set, and a line change to it,
// must still succeed.
TEST_F(LinkOpen, ParityAlreadySetOpensAgainOnThePty)
{
    PtyPair pty;
    ports.Link(1, pty.slavePath());
    // Two rounds for each parity: the second open and line change request a parity the pty has
    // already been asked for.
    for (const int parity : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "parity " << parity);
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(fnCOM_Open(1, 2, 0, 0, parity), 0) << "round " << round;
            EXPECT_EQ(fnSetLine(2, 0, 0, parity), 0);
            fnCOM_Close();
        }
    }
    EXPECT_TRUE(owner.messages().empty());
}

TEST_F(LinkOpen, NoOwnerWritesToStandardError)
{
    // With no owner, the message goes to standard error as caption, colon, space and text.
    State().owner = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fnCOM_Open(4000, 2, 0, 0, 0), 1);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written.rfind(std::string(kCaption) + ": " + kOpenFailed + "/dev/ttyS3999\r\nУстройства нет", 0), 0u)
        << written;
}

TEST_F(LinkOpen, NullOwnerIsRefusedAndTheOldOneStays)
{
    // A null owner is refused with 0, and the earlier owner keeps receiving messages.
    EXPECT_EQ(fnSetWnd(nullptr), 0);
    EXPECT_EQ(State().owner, owner.get());
    EXPECT_EQ(fnCOM_Open(4000, 2, 0, 0, 0), 1);
    EXPECT_EQ(owner.messages().size(), 1u);

    RecordingOwner other;
    EXPECT_EQ(fnSetWnd(other.get()), 1);
    EXPECT_EQ(State().owner, other.get());
    EXPECT_EQ(fnCOM_Open(4000, 2, 0, 0, 0), 1);
    // After the change, messages go only to the new owner; the old owner's count stays at 1.
    EXPECT_EQ(owner.messages().size(), 1u);
    EXPECT_EQ(other.messages().size(), 1u);
}

// The port's set-up, from reading its line settings to waiting for its send queue, on a scripted port: each failure has its message, shown before the close.
class LinkOpenSteps : public LinkOpen {
protected:
    void SetUp() override
    {
        LinkOpen::SetUp();
        // The global fakeDevice and the openDevice hook send the library's device open to this
        // FakeDevice. Every step it is asked to do then goes into device.log.
        fakeDevice = &device;
        State().openDevice = &OpenFakeDevice;
        // Logs each shown message as "message" in the same list as the device steps, so the tests
        // can see that the box comes before the close.
        owner.onShow = [this](const RecordedMessage&) { device.log.push_back("message"); };
    }
    FakeDevice device;
};

// Order in which a successful open drives the device; each failure case cuts this list at its
// step.
const std::vector<std::string> kOpenSteps = {"open",          "ReadLineSettings", "WriteLineSettings",
                                             "ReadTimeouts",  "WriteTimeouts",    "SetQueueSizes",
                                             "WaitUntilSent"};

TEST_F(LinkOpenSteps, EveryStepRunsInOrderAndThePortStaysOpen)
{
    ports.Link(2, "/dev/null");
    // Baud index 0 is 2400 and stop index 1 gives two stop bits. Parity index 1 is even, so a
    // character is 1+8+1+2 = 12 bits.
    EXPECT_EQ(fnCOM_Open(2, 0, 0, 1, 1), 0);
    EXPECT_EQ(device.log, kOpenSteps);
    EXPECT_EQ(device.openedPath, ports.LinkPath(2));
    EXPECT_EQ(device.line, (LineSettings{2400, 8, 2, Parity::Even}));
    PortTimeouts expected;
    // 12 bits at 2400 baud is 5 ms, and 3.5 characters is 17.5 ms.
    expected.readQuietGap = std::chrono::nanoseconds(17500000); // 3.5 x 12 bits at 2400
    expected.characterTime = std::chrono::nanoseconds(5000000); // 12 bits at 2400
    EXPECT_EQ(device.timeouts, expected);
    // Both queues are asked for 500 bytes.
    EXPECT_EQ(device.receiveQueue, 500u);
    EXPECT_EQ(device.sendQueue, 500u);
    EXPECT_NE(State().port, nullptr);
    fnCOM_Close();
    EXPECT_EQ(device.log.back(), "close");
}

TEST_F(LinkOpenSteps, EachFailingStepHasItsMessage)
{
    const std::pair<const char*, const char*> failures[] = {
        {"ReadLineSettings", "Невозможно получить настройки COM порта."},
        {"WriteLineSettings", "Невозможно сохранить настройки COM порта."},
        {"ReadTimeouts", "Невозможно получить настройки таймаутов COM порта."},
        {"WriteTimeouts", "Невозможно сохранить настройки таймаутов COM порта."},
        {"SetQueueSizes", "Невозможно установить новый размер буффера I/O COM порта."},
        {"WaitUntilSent", "Невозможно очистить буффер I/O COM порта."},
    };
    for (std::size_t i = 0; i < std::size(failures); ++i) {
        SCOPED_TRACE(failures[i].first);
        // A fresh device and owner for each failure, so logs and messages do not carry over from
        // the case before.
        device = FakeDevice{};
        device.failStep = failures[i].first;
        RecordingOwner stepOwner;
        stepOwner.onShow = [this](const RecordedMessage&) { device.log.push_back("message"); };
        fnSetWnd(stepOwner.get());
        EXPECT_EQ(fnCOM_Open(1, 2, 0, 0, 0), 1);
        ASSERT_EQ(stepOwner.messages().size(), 1u);
        EXPECT_EQ(stepOwner.messages()[0].text, failures[i].second);
        EXPECT_EQ(stepOwner.messages()[0].caption, kCaption);
        EXPECT_EQ(stepOwner.messages()[0].type, KELVO_MB_ICONERROR);
        // failures[i] is kOpenSteps[i+1], so the expected log is the open plus every step up to
        // the failing one. The message follows, and then the close.
        std::vector<std::string> expected(kOpenSteps.begin(), kOpenSteps.begin() + 2 + i);
        expected.push_back("message");
        expected.push_back("close");
        EXPECT_EQ(device.log, expected);
        // After a failed step the port is closed and cleared, and a later close has nothing to do.
        EXPECT_EQ(State().port, nullptr);
        EXPECT_EQ(fnCOM_Close(), 0);
    }
}

TEST_F(LinkOpenSteps, OpenFailureClosesNothing)
{
    device.openFails = true;
    device.openError = ENOENT;
    EXPECT_EQ(fnCOM_Open(4000, 2, 0, 0, 0), 1);
    // When the open itself fails there is nothing to close, so the log ends at the message.
    EXPECT_EQ(device.log, (std::vector<std::string>{"open", "message"}));
    ExpectOpenFailure("/dev/ttyS3999", "Устройства нет");
}

TEST_F(LinkOpenSteps, OpeningAgainDropsTheOldPortFirst)
{
    ASSERT_EQ(fnCOM_Open(0, 2, 0, 0, 0), 0);
    device.log.clear();
    // Opening while a port is open closes the old port before anything else reaches the device.
    ASSERT_EQ(fnCOM_Open(0, 2, 0, 0, 0), 0);
    ASSERT_FALSE(device.log.empty());
    EXPECT_EQ(device.log.front(), "close");
}

} // namespace
} // namespace kelvo::link::test
