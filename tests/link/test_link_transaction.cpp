// fnFunction03 / fnFunction06 over a pseudo-terminal, with the test playing the relay on the
// master side (from a peer thread where the device must answer while the call runs).
#include "fake_serial_port.h"
#include "link_test_support.h"
#include "modbus_crc.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace kelvo::link::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBaud2400 = 0;
constexpr int kBaud9600 = 2;
constexpr int kBaud19200 = 3;
// A sentinel put into every value holder before a call: finding it unchanged afterwards proves the
// call stored nothing, which a zero could not show, since 0 is a register value a device may send.
constexpr std::uint16_t kUntouched = 0xBEEF;

// The frames of a read of register 256 from slave 1, its answer carrying 45 (0x002D), a write of
// 0xFFD8 to register 302 (the device answers a write with the same eight bytes), and an exception
// with code 2; the request-frame and CRC tests build the same bytes with ReadRequest, WriteRequest
// and WithCrc.
const Bytes kRead256{0x01, 0x03, 0x01, 0x00, 0x00, 0x01, 0x85, 0xF6};
const Bytes kAnswer45{0x01, 0x03, 0x02, 0x00, 0x2D, 0x78, 0x59};
const Bytes kWrite302{0x01, 0x06, 0x01, 0x2E, 0xFF, 0xD8, 0xA9, 0x95};
const Bytes kException2{0x01, 0x83, 0x02, 0xC0, 0xF1};

// Whole milliseconds on the steady clock, cut toward zero by duration_cast, so 271.9 ms counts as
// 271 ms in the timing bounds below.
std::chrono::milliseconds Since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

class LinkTransaction : public testing::Test {
protected:
    // Every test starts from reset library state, registers the recording owner that collects
    // message boxes, and links port number 1 to the pty's slave path, so a port opened as 1
    // reaches the device that the test plays on the master side.
    void SetUp() override
    {
        ResetLinkState();
        ASSERT_EQ(fnSetWnd(owner.get()), 1);
        ports.Link(1, pty.slavePath());
    }
    void TearDown() override
    {
        // The device thread is joined before the state reset and before the pty it writes to is
        // destroyed; destroying a joinable std::thread calls std::terminate.
        if (device.joinable()) {
            device.join();
        }
        ResetLinkState();
    }

    void Open(int baudIndex = kBaud9600, int stopIndex = 0, int parityIndex = 0)
    {
        // Port 1 with data index 0; the stop and parity indices pass through as given.
        ASSERT_EQ(fnCOM_Open(1, baudIndex, 0, stopIndex, parityIndex), 0);
    }

    // The relay: waits for one request, keeps it, then sends the parts of its answer with
    // the pause between them.
    void Answer(std::vector<Bytes> parts, std::chrono::milliseconds pause = 0ms,
                std::chrono::milliseconds before = 0ms)
    {
        // The thread reads exactly 8 bytes, the size of both request kinds here, within 2 s;
        // `before` delays the first part and `pause` separates the parts, so parts of 3 and 4
        // bytes with a 40 ms pause put the answer's tail 40 ms after its head.
        device = std::thread([this, parts = std::move(parts), pause, before] {
            request = ReadBytes(pty.master(), 8, 2000ms);
            std::this_thread::sleep_for(before);
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (i > 0) {
                    std::this_thread::sleep_for(pause);
                }
                WriteBytes(pty.master(), parts[i]);
            }
        });
    }
    // An answer sent in one piece, with neither pause nor delay.
    void Answer(const Bytes& whole) { Answer(std::vector<Bytes>{whole}); }

    Bytes Request()
    {
        // Joining first means the device has finished its writes and its stored request is visible
        // to the test thread before it is returned.
        device.join();
        return request;
    }

    // Waits until the library's receive queue holds count bytes (the pty hands them over
    // asynchronously).
    void AwaitQueued(int count)
    {
        // Polls every 1 ms for at most 1 s, then asserts the exact count, so both too few and too
        // many queued bytes fail.
        const auto deadline = Clock::now() + 1s;
        while (QueuedBytes(pty.slave()) < count && Clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(QueuedBytes(pty.slave()), count);
    }

    RecordingOwner owner;
    PortDirectory ports;
    PtyPair pty;
    std::thread device;
    Bytes request;
};

// A whole round trip: the request on the wire, the stored value, no box, and the library's own
// kept copy of the request with both frame lengths.
TEST_F(LinkTransaction, ReadsRegister256)
{
    Open();
    Answer(kAnswer45);
    std::uint16_t value = kUntouched;
    EXPECT_EQ(fnFunction03(1, 256, &value), 1);
    EXPECT_EQ(Request(), kRead256);
    EXPECT_EQ(value, 45);
    EXPECT_TRUE(owner.messages().empty());
    EXPECT_EQ(Bytes(State().request.begin(), State().request.end()), kRead256);
    EXPECT_EQ(State().requestLength, 8u);
    EXPECT_EQ(State().responseLength, kAnswer45.size());
}

TEST_F(LinkTransaction, WritesRegister302)
{
    Open();
    Answer(kWrite302);
    EXPECT_EQ(fnFunction06(1, 302, 0xFFD8), 1);
    EXPECT_EQ(Request(), kWrite302);
    EXPECT_TRUE(owner.messages().empty());
}

// Any function-6 echo from the right slave confirms the write, even one naming another register
// and value.
TEST_F(LinkTransaction, WriteEchoOfAnotherRegisterIsConfirmed)
{
    Open();
    Answer(WithCrc({0x01, 0x06, 0x00, 0x10, 0x00, 0x07}));
    EXPECT_EQ(fnFunction06(1, 302, 0xFFD8), 1);
    EXPECT_EQ(Request(), kWrite302);
}

TEST_F(LinkTransaction, OnlyLowBitsOfTheArgumentsAreSent)
{
    Open();
    Answer(kAnswer45);
    std::uint16_t value = kUntouched;
    // Slave 257 goes out as slave 1 and register 65536 + 256 as 256; below, 70000 goes out as
    // 0x1170 and -5 as 0xFFFB, so each answer is the exact echo. Each Request() joins the thread
    // before the next Answer assigns a new one to `device`.
    EXPECT_EQ(fnFunction03(257, 65536 + 256, &value), 1);
    EXPECT_EQ(Request(), kRead256);

    Answer(WithCrc({0x01, 0x06, 0x01, 0x2E, 0x11, 0x70}));
    EXPECT_EQ(fnFunction06(1, 302, 70000), 1);
    EXPECT_EQ(Request(), WithCrc({0x01, 0x06, 0x01, 0x2E, 0x11, 0x70}));

    Answer(WithCrc({0x01, 0x06, 0x01, 0x2E, 0xFF, 0xFB}));
    EXPECT_EQ(fnFunction06(1, 302, -5), 1);
    EXPECT_EQ(Request(), WithCrc({0x01, 0x06, 0x01, 0x2E, 0xFF, 0xFB}));
}

TEST_F(LinkTransaction, ExceptionToAReadIsShownAndNothingStored)
{
    // An exception is still a completed exchange (1): one warning box names the function and code,
    // and the value stays untouched.
    Open();
    Answer(kException2);
    std::uint16_t value = kUntouched;
    EXPECT_EQ(fnFunction03(1, 256, &value), 1);
    EXPECT_EQ(value, kUntouched);
    ASSERT_EQ(owner.messages().size(), 1u);
    EXPECT_EQ(owner.messages()[0].text,
              "Устройство вернуло ошибку:\r\n\nФункция - 3\r\nКод ошибки - 2 (ILLEGAL DATA ADDRESS)");
    EXPECT_EQ(owner.messages()[0].caption, "Ошибка");
    EXPECT_EQ(owner.messages()[0].type, KELVO_MB_ICONWARNING);
}

TEST_F(LinkTransaction, ExceptionCode6HasNoName)
{
    Open();
    // Code 6 has no name, so the text ends with the blank after the number.
    Answer(WithCrc({0x01, 0x83, 0x06}));
    std::uint16_t value = kUntouched;
    EXPECT_EQ(fnFunction03(1, 256, &value), 1);
    EXPECT_EQ(value, kUntouched);
    ASSERT_EQ(owner.messages().size(), 1u);
    EXPECT_EQ(owner.messages()[0].text,
              "Устройство вернуло ошибку:\r\n\nФункция - 3\r\nКод ошибки - 6 ");
}

TEST_F(LinkTransaction, ExceptionOfFunction6ToARead)
{
    Open();
    // The function shown is the one the answer carries, 0x86 less 0x80 = 6, not the 3 of the read
    // that was sent.
    Answer(WithCrc({0x01, 0x86, 0x03}));
    std::uint16_t value = kUntouched;
    EXPECT_EQ(fnFunction03(1, 256, &value), 1);
    EXPECT_EQ(value, kUntouched);
    ASSERT_EQ(owner.messages().size(), 1u);
    EXPECT_EQ(owner.messages()[0].text,
              "Устройство вернуло ошибку:\r\n\nФункция - 6\r\nКод ошибки - 3 (ILLEGAL DATA VALUE)");
}

TEST_F(LinkTransaction, ExceptionToAWrite)
{
    Open();
    Answer(WithCrc({0x01, 0x86, 0x04}));
    EXPECT_EQ(fnFunction06(1, 302, 0xFFD8), 1);
    ASSERT_EQ(owner.messages().size(), 1u);
    EXPECT_EQ(owner.messages()[0].text,
              "Устройство вернуло ошибку:\r\n\nФункция - 6\r\nКод ошибки - 4 (SLAVE DEVICE FAILURE)");
    EXPECT_EQ(owner.messages()[0].type, KELVO_MB_ICONWARNING);
}

TEST_F(LinkTransaction, ExceptionBoxOnTheCallingThread)
{
    Open();
    Answer(kException2);
    int result = -1;
    std::thread::id worker;
    // The box must come up on the thread that made the call; the owner records the id of the
    // thread that showed each box.
    std::thread poller([&] {
        worker = std::this_thread::get_id();
        std::uint16_t value = kUntouched;
        result = fnFunction03(1, 256, &value);
    });
    poller.join();
    EXPECT_EQ(result, 1);
    ASSERT_EQ(owner.messages().size(), 1u);
    EXPECT_EQ(owner.messages()[0].thread, worker);
}

TEST_F(LinkTransaction, NoAnswerEndsAfterTheTotalTimeout)
{
    Open();
    Answer(std::vector<Bytes>{});
    std::uint16_t value = kUntouched;
    const auto start = Clock::now();
    EXPECT_EQ(fnFunction03(1, 256, &value), 0);
    const auto elapsed = Since(start);
    // Silence returns 0 no sooner than 271 ms and no later than 521 ms after the call, and shows
    // no box.
    EXPECT_GE(elapsed, 10ms + 261ms);
    EXPECT_LT(elapsed, 10ms + 261ms + 250ms);
    EXPECT_EQ(value, kUntouched);
    EXPECT_EQ(Request(), kRead256);
    EXPECT_TRUE(owner.messages().empty());
}

// A USB adapter hands an answer over in bursts: a pause inside an answer that is not yet complete
// is no end of frame.
TEST_F(LinkTransaction, PauseInsideAnUnfinishedAnswerIsWaitedOut)
{
    // The 40 ms pause far exceeds the quiet gap, yet the read keeps waiting: three bytes of a read
    // answer with byte count 2 still owe four.
    Open(kBaud19200); // quiet gap 1.8 ms
    Answer({Bytes(kAnswer45.begin(), kAnswer45.begin() + 3), Bytes(kAnswer45.begin() + 3, kAnswer45.end())},
           40ms);
    std::uint16_t value = kUntouched;
    EXPECT_EQ(fnFunction03(1, 256, &value), 1);
    EXPECT_EQ(value, 45);
}

TEST_F(LinkTransaction, AnswerCutForLongerThanAnyAdapterHoldsIsRefused)
{
    Open(kBaud19200);
    // A 400 ms pause outlasts the read: the call returns 0 keeping only the 3 bytes that came
    // before it.
    Answer({Bytes(kAnswer45.begin(), kAnswer45.begin() + 3), Bytes(kAnswer45.begin() + 3, kAnswer45.end())},
           400ms);
    std::uint16_t value = kUntouched;
    EXPECT_EQ(fnFunction03(1, 256, &value), 0);
    EXPECT_EQ(State().responseLength, 3u);
    EXPECT_EQ(value, kUntouched);
    device.join();

    // The rest arrives late; the next transaction listens it out and gets its own answer.
    Answer(WithCrc({0x01, 0x03, 0x02, 0x01, 0x02}));
    EXPECT_EQ(fnFunction03(1, 256, &value), 1);
    EXPECT_EQ(value, 0x0102);
}

TEST_F(LinkTransaction, BytesWithinTheQuietGapMakeOneAnswer)
{
    // At 12 bits a character a byte lasts 5 ms at 2400 bit/s, so bytes sent 2 ms apart stay well
    // inside the 17.5 ms gap and the seven make one answer.
    Open(kBaud2400, 1, 1); // 8E2: 12 bits a character, quiet gap 17.5 ms
    std::vector<Bytes> oneByOne;
    for (std::uint8_t byte : kAnswer45) {
        oneByOne.push_back({byte});
    }
    Answer(oneByOne, 2ms);
    std::uint16_t value = kUntouched;
    EXPECT_EQ(fnFunction03(1, 256, &value), 1);
    EXPECT_EQ(value, 45);
}

TEST_F(LinkTransaction, ReadStopsAt260Bytes)
{
    Open();
    // 300 bytes exceed the 260 a response can hold; the read stops at 260 and the answer is
    // refused.
    Bytes flood(300, 0x01);
    Answer(flood);
    fnSetTimeOut(30, 30); // the whole flood is queued before the read starts
    std::uint16_t value = kUntouched;
    const auto start = Clock::now();
    EXPECT_EQ(fnFunction03(1, 256, &value), 0);
    EXPECT_LT(Since(start), 30ms + 200ms) << "a full buffer ends the read at once";
    EXPECT_EQ(State().responseLength, 260u);
    EXPECT_EQ(value, kUntouched);
}

// Departure from the text: bytes of a late earlier answer are discarded before the request.
// At 2400 bit/s the quiet gap (14.6 ms) would otherwise end the read after the stale answer,
// before this request's answer arrives, and its value 99 would be stored as register 256's.
TEST_F(LinkTransaction, StaleAnswerIsDiscardedBeforeTheRequest)
{
    Open(kBaud2400);
    // With both delays zero, only the discard before the request keeps the stale answer out of the
    // read.
    fnSetTimeOut(0, 0);
    const Bytes staleAnswer = WithCrc({0x01, 0x03, 0x02, 0x00, 0x63});
    // Written from the master side and awaited until it sits in the library's receive queue,
    // before the call starts.
    WriteBytes(pty.master(), staleAnswer);
    AwaitQueued(static_cast<int>(staleAnswer.size()));
    // The device waits 40 ms after the request, longer than the 14.6 ms gap, so the read would
    // otherwise end on the stale bytes.
    Answer({kAnswer45}, 0ms, 40ms);
    std::uint16_t value = kUntouched;
    EXPECT_EQ(fnFunction03(1, 256, &value), 1);
    EXPECT_EQ(value, 45);
    EXPECT_EQ(Request(), kRead256);
}

TEST_F(LinkTransaction, AnswerFromAnotherSlaveIsRefused)
{
    Open();
    // Another slave's answer is refused quietly: 0 and no box.
    Answer(WithCrc({0x02, 0x03, 0x02, 0x00, 0x2D}));
    std::uint16_t value = kUntouched;
    EXPECT_EQ(fnFunction03(1, 256, &value), 0);
    EXPECT_EQ(value, kUntouched);
    EXPECT_TRUE(owner.messages().empty());
}

TEST_F(LinkTransaction, ReadAnswerWithByteCountZeroIsRefused)
{
    Open();
    // Byte count 0 is refused, since the value's two bytes would be the CRC.
    Answer(WithCrc({0x01, 0x03, 0x00}));
    std::uint16_t value = kUntouched;
    EXPECT_EQ(fnFunction03(1, 256, &value), 0);
    EXPECT_EQ(value, kUntouched);
}

TEST_F(LinkTransaction, ReadDelayComesBeforeTheRead)
{
    Open();
    // The first argument is the read delay: 120 ms elapse after the request before the answer is
    // taken.
    fnSetTimeOut(120, 0);
    Answer(kAnswer45);
    std::uint16_t value = kUntouched;
    const auto start = Clock::now();
    EXPECT_EQ(fnFunction03(1, 256, &value), 1);
    EXPECT_GE(Since(start), 120ms);
}

TEST_F(LinkTransaction, WriteDelayComesBeforeTheRead)
{
    Open();
    Answer(kWrite302);
    const auto start = Clock::now();
    EXPECT_EQ(fnFunction06(1, 302, 0xFFD8), 1);
    // With no fnSetTimeOut after the open, the write waits at least 50 ms before its read.
    EXPECT_GE(Since(start), 50ms) << "50 ms after every open";
}

TEST_F(LinkTransaction, NegativeDelayWaitsNothing)
{
    Open();
    // Negative delays count as zero: the silent write ends between 261 ms and 461 ms after the
    // call.
    fnSetTimeOut(-1000, -1000);
    Answer(std::vector<Bytes>{});
    const auto start = Clock::now();
    EXPECT_EQ(fnFunction06(1, 302, 1), 0);
    const auto elapsed = Since(start);
    EXPECT_GE(elapsed, 261ms);
    EXPECT_LT(elapsed, 261ms + 200ms);
}

// For its length an exchange's timers wake on time, and the calling thread gets its own timer
// slack back, whatever it was (the program's poll worker keeps 1 ns for good).
TEST_F(LinkTransaction, ExchangeWakesOnTimeAndGivesTheCallersTimerSlackBack)
{
    Open();
    // The calling thread's slack is read through /proc by its thread id while the exchange runs; 1
    // is among the values tried, so giving slack back must not rest on it differing from 1.
    const std::string callerSlack = "/proc/" + std::to_string(gettid()) + "/timerslack_ns";
    for (const unsigned long slack : {50'000UL, 1UL, 7UL}) {
        SCOPED_TRACE(slack);
        ASSERT_EQ(prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0), 0);
        std::string during;
        device = std::thread([&] {
            // The request is out, so the caller waits through its delay now.
            request = ReadBytes(pty.master(), 8, 2000ms);
            // Read on the device thread after the request arrived, so fnFunction03 is still inside
            // its wait.
            std::ifstream(callerSlack) >> during;
            WriteBytes(pty.master(), kAnswer45);
        });
        std::uint16_t value = kUntouched;
        EXPECT_EQ(fnFunction03(1, 256, &value), 1);
        device.join();
        EXPECT_EQ(during, "1");
        EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), static_cast<int>(slack));
    }
    // Zero sets the thread's slack back to its default, as prctl defines it.
    prctl(PR_SET_TIMERSLACK, 0UL, 0, 0, 0); // the thread's default again
}

TEST_F(LinkTransaction, NoPortNoExchange)
{
    // Without an open port neither call stores a value, shows a box or puts a byte on the pty.
    std::uint16_t value = kUntouched;
    EXPECT_EQ(fnFunction03(1, 256, &value), 0);
    EXPECT_EQ(fnFunction06(1, 302, 1), 0);
    EXPECT_EQ(value, kUntouched);
    EXPECT_TRUE(owner.messages().empty());
    EXPECT_EQ(QueuedBytes(pty.master()), 0);
}

// The order of the operations within one transaction, on a scripted port.
class LinkTransactionSteps : public testing::Test, protected ScriptedLink {
protected:
    void SetUp() override
    {
        // Port 0 at baud index 2 with both delays zero, so the scripted answer is read without
        // waiting; the log is cleared to keep only the transaction's own steps.
        ASSERT_EQ(fnCOM_Open(0, 2, 0, 0, 0), 0);
        fnSetTimeOut(0, 0);
        fake.log.clear();
    }
};

TEST_F(LinkTransactionSteps, SendQueueDrainedStaleInputDroppedThenWriteAndRead)
{
    fake.answers.push_back(kAnswer45);
    std::uint16_t value = 0;
    EXPECT_EQ(fnFunction03(1, 256, &value), 1);
    ASSERT_GE(fake.log.size(), 5u);
    // Input is dropped after the send queue drains and before the write, so no late earlier answer
    // can sit in front of this request's answer.
    EXPECT_EQ(std::vector<std::string>(fake.log.begin(), fake.log.begin() + 5),
              (std::vector<std::string>{"WaitUntilSent", "DiscardReceived", "Write", "WaitForInput", "Read"}));
    ASSERT_EQ(fake.written.size(), 1u);
    EXPECT_EQ(fake.written[0], kRead256);
}

TEST_F(LinkTransactionSteps, FailingReadIsNoAnswer)
{
    // One failing read for each call: both return 0 and no box is shown.
    fake.answers.push_back(std::nullopt);
    fake.answers.push_back(std::nullopt);
    std::uint16_t value = kUntouched;
    EXPECT_EQ(fnFunction03(1, 256, &value), 0);
    EXPECT_EQ(fnFunction06(1, 302, 1), 0);
    EXPECT_EQ(value, kUntouched);
    EXPECT_TRUE(owner.messages().empty());
}

TEST_F(LinkTransactionSteps, NullValuePointerIsNotWritten)
{
    fake.answers.push_back(kAnswer45);
    // An accepted answer with a null value pointer still returns 1.
    EXPECT_EQ(fnFunction03(1, 256, nullptr), 1);
}

} // namespace
} // namespace kelvo::link::test
