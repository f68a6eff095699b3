// What the program's port sees, byte by byte: pacing at the line speed and each line fault.
#include "sim_fixture.h"

namespace kelvo::sim::testing {
namespace {

using std::chrono::milliseconds;

// The relay answers a read of one register with 7 bytes.
constexpr std::size_t kReadAnswerLength = 7;
// Limits for bytes that are expected: far beyond any answer's wire time at 2400 bit/s.
constexpr milliseconds kPatience{2000};
// How long the port is watched for bytes that must not come.
constexpr milliseconds kQuietWatch{600};

class LineFaultTest : public SimulatorTest {
protected:
    void SetUp() override
    {
        SimulatorTest::SetUp();
        port_ = std::make_unique<RawPort>(simulator_->LinkPath(), LineSettings{});
        ASSERT_TRUE(port_->IsOpen());
    }
    // Sends a read of AlarmOnTemp (80) and waits for its answer.
    Bytes Exchange(std::size_t expected = kReadAnswerLength)
    {
        port_->Send(ReadRequest(1, 256));
        return port_->ReadCount(expected, kPatience);
    }

    std::unique_ptr<RawPort> port_;
};

const Bytes kAnswer80 = {0x01, 0x03, 0x02, 0x00, 0x50, 0xB8, 0x78};

TEST_F(LineFaultTest, CleanAnswerMatchesTheRelaysValue)
{
    EXPECT_EQ(Exchange(), kAnswer80);
}

// Request (8 bytes) and answer (7 bytes) cross the line one after the other; deadlines are
// absolute, so a loaded machine can only make them later, never earlier.
TEST_F(LineFaultTest, AnswerTakesAtLeastItsWireTime)
{
    const auto character = CharacterTime(LineSettings{});
    const Clock::time_point sent = Clock::now();
    const Bytes answer = Exchange();
    const auto took = Clock::now() - sent;
    ASSERT_EQ(answer.size(), kReadAnswerLength);
    EXPECT_GE(took, character * 15 - milliseconds(1));
    EXPECT_LT(took, kPatience);
}

TEST_F(LineFaultTest, TurnaroundDelaysTheAnswer)
{
    simulator_.reset();
    SimulatorOptions options;
    options.portDirectory = ports_.Path();
    options.drift = false;
    options.turnaround = std::chrono::microseconds(150'000);
    simulator_ = std::make_unique<RelaySimulator>(options);
    std::string error;
    ASSERT_TRUE(simulator_->Start(error)) << error;
    port_ = std::make_unique<RawPort>(simulator_->LinkPath(), LineSettings{});

    const Clock::time_point sent = Clock::now();
    EXPECT_EQ(Exchange(), kAnswer80);
    EXPECT_GE(Clock::now() - sent, milliseconds(150) + CharacterTime(LineSettings{}) * 15 - milliseconds(1));
}

TEST_F(LineFaultTest, LostAnswerLeavesTheLineQuiet)
{
    simulator_->Faults().Inject(AnswerFault::Lose);
    port_->Send(ReadRequest(1, 256));
    EXPECT_TRUE(port_->ReadFor(kQuietWatch).empty());
    EXPECT_EQ(Exchange(), kAnswer80) << "only one answer is lost";
}

TEST_F(LineFaultTest, CorruptedAnswerFailsItsCrc)
{
    simulator_->Faults().Inject(AnswerFault::CorruptByte);
    const Bytes answer = Exchange();
    ASSERT_EQ(answer.size(), kReadAnswerLength);
    EXPECT_EQ(answer[0], 0x01);
    EXPECT_EQ(answer[1], 0x03);
    EXPECT_NE(answer, kAnswer80);
    EXPECT_FALSE(CrcMatches(answer));
}

TEST_F(LineFaultTest, AnswerFromAnotherSlaveHasAGoodCrc)
{
    simulator_->Faults().Inject(AnswerFault::WrongSlave);
    const Bytes answer = Exchange();
    ASSERT_EQ(answer.size(), kReadAnswerLength);
    EXPECT_NE(answer[0], 0x01);
    EXPECT_TRUE(CrcMatches(answer));
    EXPECT_EQ(Bytes(answer.begin() + 1, answer.end() - 2), Bytes(kAnswer80.begin() + 1, kAnswer80.end() - 2));
}

TEST_F(LineFaultTest, FaultsApplyToExceptionAnswersToo)
{
    simulator_->Faults().Inject(AnswerFault::CorruptByte);
    port_->Send(ReadRequest(1, 257));
    const Bytes answer = port_->ReadCount(5, kPatience);
    ASSERT_EQ(answer.size(), 5u);
    EXPECT_EQ(answer[1], 0x83);
    EXPECT_FALSE(CrcMatches(answer));
}

// The program gives up before the late answer comes and polls on: the late bytes land after
// the next answer and wait in the port's queue for the program's next read.
TEST_F(LineFaultTest, LateAnswerArrivesAfterTheDelayBehindTheNextAnswer)
{
    simulator_->Faults().Inject(AnswerFault::Late);
    const Clock::time_point sent = Clock::now();
    port_->Send(ReadRequest(1, 256));
    EXPECT_TRUE(port_->ReadFor(milliseconds(250)).empty());
    port_->Send(ReadRequest(1, 258));
    const Bytes next = port_->ReadCount(kReadAnswerLength, kPatience);
    ASSERT_EQ(next.size(), kReadAnswerLength);
    EXPECT_EQ(next[4], 5) << "the next answer carries AlarmDiff";
    EXPECT_EQ(port_->ReadCount(kReadAnswerLength, kPatience), kAnswer80);
    EXPECT_GE(Clock::now() - sent, milliseconds(400));
}

TEST_F(LineFaultTest, LateDelayIsConfigurable)
{
    simulator_->Faults().SetTiming({milliseconds(900), milliseconds(30)});
    simulator_->Faults().Inject(AnswerFault::Late);
    const Clock::time_point sent = Clock::now();
    port_->Send(ReadRequest(1, 256));
    EXPECT_TRUE(port_->ReadFor(milliseconds(700)).empty());
    EXPECT_EQ(port_->ReadCount(kReadAnswerLength, kPatience), kAnswer80);
    EXPECT_GE(Clock::now() - sent, milliseconds(900));
}

TEST_F(LineFaultTest, SplitAnswerPausesInTheMiddle)
{
    // A long pause makes the halves unmistakable even on a loaded machine.
    const milliseconds pause{300};
    simulator_->Faults().SetTiming({milliseconds(400), pause});
    simulator_->Faults().Inject(AnswerFault::Split);
    const Clock::time_point sent = Clock::now();
    port_->Send(ReadRequest(1, 256));
    const Bytes first = port_->ReadCount(1, kPatience);
    ASSERT_FALSE(first.empty());
    const Bytes firstHalf = [&] {
        Bytes got = first;
        const Bytes more = port_->ReadFor(milliseconds(100));
        got.insert(got.end(), more.begin(), more.end());
        return got;
    }();
    EXPECT_EQ(firstHalf, Bytes(kAnswer80.begin(), kAnswer80.begin() + kReadAnswerLength / 2));
    Bytes all = firstHalf;
    const Bytes rest = port_->ReadCount(kReadAnswerLength - firstHalf.size(), kPatience);
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all, kAnswer80);
    EXPECT_GE(Clock::now() - sent, pause + CharacterTime(LineSettings{}) * 15 - milliseconds(1));
}

TEST_F(LineFaultTest, SilenceLastsUntilCleared)
{
    simulator_->Faults().SetSilent(true);
    for (int i = 0; i < 2; ++i) {
        port_->Send(ReadRequest(1, 256));
        EXPECT_TRUE(port_->ReadFor(kQuietWatch).empty()) << i;
    }
    simulator_->Faults().Clear();
    EXPECT_EQ(Exchange(), kAnswer80);
    const std::vector<RequestRecord> log = simulator_->Log().Records();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].outcome, Outcome::Silenced);
    EXPECT_EQ(log[1].outcome, Outcome::Silenced);
    EXPECT_EQ(log[2].outcome, Outcome::Answered);
}

TEST_F(LineFaultTest, SilencedWriteDoesNotReachTheRelay)
{
    simulator_->Faults().SetSilent(true);
    port_->Send(WriteRequest(1, Address(RelayRegister::TripOnTemp), 99));
    EXPECT_TRUE(port_->ReadFor(kQuietWatch).empty());
    EXPECT_EQ(simulator_->Model().Get(Address(RelayRegister::TripOnTemp)), 90);
}

TEST_F(LineFaultTest, BrokenFrameIsNotAnswered)
{
    Bytes request = ReadRequest(1, 256);
    request[7] ^= 0xFF;
    port_->Send(request);
    EXPECT_TRUE(port_->ReadFor(kQuietWatch).empty());
    ASSERT_TRUE(simulator_->Log().WaitForCount(1, kPatience));
    EXPECT_EQ(simulator_->Log().Records()[0].outcome, Outcome::NotUnderstood);
    EXPECT_EQ(Exchange(), kAnswer80) << "the next good request is served";
}

// The relay's answer crosses back as the port's UART makes it out at the settings of the moment
// it comes: a late answer to a port that has since gone to another speed arrives as garbage.
TEST_F(LineFaultTest, LateAnswerToAPortAtAnotherSpeedNowIsGarbage)
{
    FaultTiming timing;
    timing.lateDelay = milliseconds(1000); // far longer than the port takes to change its speed
    simulator_->Faults().SetTiming(timing);
    simulator_->Faults().Inject(AnswerFault::Late);
    port_->Send(ReadRequest(1, 256));
    ASSERT_TRUE(simulator_->Log().WaitForCount(1, kPatience));
    ASSERT_EQ(simulator_->Log().Records()[0].fault, AnswerFault::Late);
    port_ = std::make_unique<RawPort>(simulator_->LinkPath(), LineSettings{9600, Parity::None, 1});
    Bytes garbage = port_->ReadCount(1, kPatience);
    const Bytes rest = port_->ReadFor(kQuietWatch);
    garbage.insert(garbage.end(), rest.begin(), rest.end());
    EXPECT_FALSE(garbage.empty());
    EXPECT_NE(garbage, kAnswer80);
}

} // namespace
} // namespace kelvo::sim::testing
