// fnCOM_Open / fnCOM_Close / fnSetTimeOut / fnSetWnd: over real pseudo-terminals, on files that
// are no terminal, and on a scripted port for the steps a real device will not fail on demand.
#include <sys/file.h>
#include <sys/wait.h>

#include <fstream>

#include "fake_serial_port.h"
#include "link_test_support.h"

namespace kelvo::link::test {
namespace {

constexpr const char* kOpenFailed = "Ошибка открытия COM порта. ";
constexpr const char* kGetSettingsFailed = "Невозможно получить настройки COM порта.";
constexpr const char* kCaption = "Ошибка COM";

class LinkOpen : public testing::Test {
protected:
    void SetUp() override
    {
        ResetLinkState();
        ASSERT_EQ(fnSetWnd(owner.get()), 1);
    }
    void TearDown() override
    {
        ResetLinkState();
        fakeDevice = nullptr;
    }

    void ExpectOneMessage(const std::string& text)
    {
        ASSERT_EQ(owner.messages().size(), 1u);
        EXPECT_EQ(owner.messages()[0].text, text);
        EXPECT_EQ(owner.messages()[0].caption, kCaption);
        EXPECT_EQ(owner.messages()[0].type, KELVO_MB_ICONERROR);
        EXPECT_EQ(owner.messages()[0].thread, std::this_thread::get_id());
    }

    RecordingOwner owner;
    PortDirectory ports;
};

// Whether someone holds an exclusive flock on the file (tried from a fresh descriptor).
bool Locked(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return locked;
}

int Exclusive(int fd)
{
    int exclusive = -1;
    ioctl(fd, TIOCGEXCL, &exclusive);
    return exclusive;
}

TEST(LinkStateAtLoad, NoPortNoDelaysNoOwner)
{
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
    ports.Link(3, pty.slavePath());
    EXPECT_EQ(fnCOM_Open(3, 2, 0, 0, 0), 0);
    EXPECT_NE(State().port, nullptr);
    EXPECT_TRUE(owner.messages().empty());
    EXPECT_EQ(fnCOM_Close(), 0);
    EXPECT_EQ(State().port, nullptr);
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
    EXPECT_EQ(fnSetTimeOut(-1, -2147483647 - 1), 0);
    EXPECT_EQ(State().readDelayMs, 0u);
    EXPECT_EQ(State().writeDelayMs, 0u);
    EXPECT_EQ(fnSetTimeOut(5, -5), 0);
    EXPECT_EQ(State().readDelayMs, 5u);
    EXPECT_EQ(State().writeDelayMs, 0u);
}

TEST_F(LinkOpen, FailedOpenStillResetsTheDelays)
{
    fnSetTimeOut(100, 200);
    EXPECT_EQ(fnCOM_Open(4000, 2, 0, 0, 0), 1);
    EXPECT_EQ(State().readDelayMs, 10u);
    EXPECT_EQ(State().writeDelayMs, 50u);
}

TEST_F(LinkOpen, PortWithNoDeviceShowsThePathTried)
{
    EXPECT_EQ(fnCOM_Open(4000, 2, 0, 0, 0), 1);
    ExpectOneMessage(std::string(kOpenFailed) + "/dev/ttyS3999");
    EXPECT_EQ(State().port, nullptr);
    EXPECT_EQ(fnCOM_Close(), 0);
    EXPECT_EQ(owner.messages().size(), 1u) << "close shows nothing";
}

TEST_F(LinkOpen, Com0TriesTheLinkPath)
{
    EXPECT_EQ(fnCOM_Open(0, 2, 0, 0, 0), 1);
    ExpectOneMessage(std::string(kOpenFailed) + ports.LinkPath(0));
    EXPECT_EQ(State().port, nullptr);
}

TEST_F(LinkOpen, DanglingLinkShowsTheLink)
{
    ports.Link(2, "/nonexistent/kelvo-device");
    EXPECT_EQ(fnCOM_Open(2, 2, 0, 0, 0), 1);
    ExpectOneMessage(std::string(kOpenFailed) + ports.LinkPath(2));
}

TEST_F(LinkOpen, RegularFileIsNoTerminal)
{
    const std::string file = (ports.root() / "not-a-port").string();
    std::ofstream(file) << "x";
    ports.Link(5, file);
    bool lockedDuringBox = false;
    owner.onShow = [&](const RecordedMessage&) { lockedDuringBox = Locked(file); };
    EXPECT_EQ(fnCOM_Open(5, 2, 0, 0, 0), 1);
    ExpectOneMessage(kGetSettingsFailed);
    EXPECT_TRUE(lockedDuringBox) << "the box comes first, then the port is closed";
    EXPECT_FALSE(Locked(file));
    EXPECT_EQ(State().port, nullptr);
}

TEST_F(LinkOpen, DevNullIsNoTerminal)
{
    ports.Link(6, "/dev/null");
    EXPECT_EQ(fnCOM_Open(6, 2, 0, 0, 0), 1);
    ExpectOneMessage(kGetSettingsFailed);
    EXPECT_EQ(State().port, nullptr);
}

TEST_F(LinkOpen, DeviceInUseElsewhereIsRefused)
{
    PtyPair pty;
    ports.Link(3, pty.slavePath());
    const int holder = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(fnCOM_Open(3, 2, 0, 0, 0), 1);
    ExpectOneMessage(std::string(kOpenFailed) + ports.LinkPath(3));
    EXPECT_EQ(State().port, nullptr);
    close(holder);
    EXPECT_EQ(fnCOM_Open(3, 2, 0, 0, 0), 0) << "free again once the holder is gone";
}

TEST_F(LinkOpen, OpenPortIsHeldExclusively)
{
    PtyPair pty;
    ports.Link(3, pty.slavePath());
    EXPECT_FALSE(Locked(pty.slavePath()));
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
        if (read(go[0], &byte, 1) != 1) {
            _exit(3);
        }
        RecordingOwner childOwner;
        fnSetWnd(childOwner.get());
        const int result = fnCOM_Open(3, 2, 0, 0, 0);
        const bool messageRight = childOwner.messages().size() == 1 &&
                                  childOwner.messages()[0].text ==
                                      std::string(kOpenFailed) + ports.LinkPath(3);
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
    EXPECT_NE(State().port, nullptr);
}

struct ReadBackCase {
    int baud, data, stop, parity;
    speed_t speed;
    bool twoStopBits;
    bool odd; // PARODD; the pty driver clears PARENB whatever is asked, so only this shows
};

TEST_F(LinkOpen, LineSettingsReadBackOnThePty)
{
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
        EXPECT_EQ(got.c_cc[VMIN], 0);
        EXPECT_EQ(got.c_cc[VTIME], 0);
        fnCOM_Close();
    }
    EXPECT_TRUE(owner.messages().empty());
}

TEST_F(LinkOpen, NoOwnerWritesToStandardError)
{
    State().owner = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fnCOM_Open(4000, 2, 0, 0, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(kCaption) + ": " + kOpenFailed + "/dev/ttyS3999\n");
}

TEST_F(LinkOpen, NullOwnerIsRefusedAndTheOldOneStays)
{
    EXPECT_EQ(fnSetWnd(nullptr), 0);
    EXPECT_EQ(State().owner, owner.get());
    EXPECT_EQ(fnCOM_Open(4000, 2, 0, 0, 0), 1);
    EXPECT_EQ(owner.messages().size(), 1u);

    RecordingOwner other;
    EXPECT_EQ(fnSetWnd(other.get()), 1);
    EXPECT_EQ(State().owner, other.get());
    EXPECT_EQ(fnCOM_Open(4000, 2, 0, 0, 0), 1);
    EXPECT_EQ(owner.messages().size(), 1u);
    EXPECT_EQ(other.messages().size(), 1u);
}

// The port's set-up, from reading its line settings to waiting for its send queue, on a scripted port: each failure has its message, shown before the close.
class LinkOpenSteps : public LinkOpen {
protected:
    void SetUp() override
    {
        LinkOpen::SetUp();
        fakeDevice = &device;
        State().openDevice = &OpenFakeDevice;
        owner.onShow = [this](const RecordedMessage&) { device.log.push_back("message"); };
    }
    FakeDevice device;
};

const std::vector<std::string> kOpenSteps = {"open",          "ReadLineSettings", "WriteLineSettings",
                                             "ReadTimeouts",  "WriteTimeouts",    "SetQueueSizes",
                                             "WaitUntilSent"};

TEST_F(LinkOpenSteps, EveryStepRunsInOrderAndThePortStaysOpen)
{
    ports.Link(2, "/dev/null");
    EXPECT_EQ(fnCOM_Open(2, 0, 0, 1, 1), 0);
    EXPECT_EQ(device.log, kOpenSteps);
    EXPECT_EQ(device.openedPath, ports.LinkPath(2));
    EXPECT_EQ(device.line, (LineSettings{2400, 8, 2, Parity::Even}));
    PortTimeouts expected;
    expected.readQuietGap = std::chrono::nanoseconds(17500000); // 3.5 x 12 bits at 2400
    EXPECT_EQ(device.timeouts, expected);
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
        std::vector<std::string> expected(kOpenSteps.begin(), kOpenSteps.begin() + 2 + i);
        expected.push_back("message");
        expected.push_back("close");
        EXPECT_EQ(device.log, expected);
        EXPECT_EQ(State().port, nullptr);
        EXPECT_EQ(fnCOM_Close(), 0);
    }
}

TEST_F(LinkOpenSteps, OpenFailureClosesNothing)
{
    device.openFails = true;
    EXPECT_EQ(fnCOM_Open(4000, 2, 0, 0, 0), 1);
    EXPECT_EQ(device.log, (std::vector<std::string>{"open", "message"}));
    ExpectOneMessage(std::string(kOpenFailed) + "/dev/ttyS3999");
}

TEST_F(LinkOpenSteps, OpeningAgainDropsTheOldPortFirst)
{
    ASSERT_EQ(fnCOM_Open(0, 2, 0, 0, 0), 0);
    device.log.clear();
    ASSERT_EQ(fnCOM_Open(0, 2, 0, 0, 0), 0);
    ASSERT_FALSE(device.log.empty());
    EXPECT_EQ(device.log.front(), "close");
}

} // namespace
} // namespace kelvo::link::test
