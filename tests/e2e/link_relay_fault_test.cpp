// What each fault of the line does to a transaction: no valid answer means result 0, no box
// and nothing stored, and the transaction after it is clean again.
#include "link_relay_fixture.h"

#include <KelvoLink.h>

#include <thread>

#include "relay_register.h"

namespace kelvo::e2e {
namespace {

using sim::AnswerFault;
using sim::Parity;

constexpr int kTrip = Address(RelayRegister::TripOnTemp);   // holds 90
constexpr int kAlarm = Address(RelayRegister::AlarmOnTemp); // holds 80

class LinkRelayFault : public LinkRelayTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        LinkRelayTest::SetUp();
        // At 2400 bit/s the end-of-frame gap is long enough to take the bytes as a real line
        // paces them.
        const int baud = GetParam();
        StartRelay({baud, Parity::None, 1}, baud == 2400 ? sim::SimulatorOptions::Delivery::Paced
                                                         : sim::SimulatorOptions::Delivery::Whole);
        // The pause of a split answer outlasts the write delay too, or a write would find the
        // whole answer waiting when it starts to read.
        Relay().Faults().SetTiming({kLateDelay, kSplitPause});
        ASSERT_EQ(Open(GetParam()), 0);
    }

    static void LetTheLineSettle() { std::this_thread::sleep_for(kSplitPause * 3); }

    static constexpr std::chrono::milliseconds kLateDelay{400};
    // Longer than any adapter holds bytes inside an answer, so that the split answer is cut.
    static constexpr std::chrono::milliseconds kSplitPause{150};
};

TEST_P(LinkRelayFault, BrokenAnswerGivesNoValueAndTheNextIsClean)
{
    const AnswerFault faults[] = {AnswerFault::Lose, AnswerFault::CorruptByte, AnswerFault::WrongSlave, AnswerFault::Split};
    for (const AnswerFault fault : faults) {
        SCOPED_TRACE(static_cast<int>(fault));
        Relay().Faults().Inject(fault);
        const Read broken = ReadRegister(kTrip);
        EXPECT_EQ(broken.result, 0);
        EXPECT_EQ(broken.value, kUntouched);
        // The tail of a split answer comes after the library has given up; let it pass.
        LetTheLineSettle();

        const Read next = ReadRegister(kAlarm);
        EXPECT_EQ(next.result, 1);
        EXPECT_EQ(next.value, 80);

        Relay().Faults().Inject(fault);
        EXPECT_EQ(fnFunction06(kRelayAddress, kTrip, 92), 0);
        LetTheLineSettle();
        EXPECT_EQ(fnFunction06(kRelayAddress, kTrip, 90), 1);
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_P(LinkRelayFault, SilentRelayGivesNothingUntilItSpeaksAgain)
{
    Relay().Faults().SetSilent(true);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadRegister(kTrip).result, 0);
    EXPECT_EQ(fnFunction06(kRelayAddress, kTrip, 95), 0);
    Relay().Faults().SetSilent(false);
    // The first answer after a silence could be a late one to a request sent during it: it is not
    // taken, and the line is listened to before the next request, which gets its own.
    EXPECT_EQ(ReadRegister(kTrip).result, 0);
    EXPECT_EQ(ReadRegister(kTrip).value, 90);
    EXPECT_TRUE(Boxes().empty());
}

// A late answer arrives after the library has given up. Its bytes wait in the port's queue until
// the next transaction starts: they are discarded with the request, and that transaction gets its
// own answer instead of taking the late one for it.
TEST_P(LinkRelayFault, LateBytesWaitingInTheQueueAreDiscarded)
{
    Relay().Faults().Inject(AnswerFault::Late);
    const Read late = ReadRegister(kTrip);
    EXPECT_EQ(late.result, 0);
    EXPECT_EQ(late.value, kUntouched);
    std::this_thread::sleep_for(kLateDelay + std::chrono::milliseconds(200));

    const Read read = ReadRegister(kAlarm);
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.value, 80);
}

INSTANTIATE_TEST_SUITE_P(Speeds, LinkRelayFault, ::testing::Values(2400, 19200),
                         [](const ::testing::TestParamInfo<int>& speed) { return "At" + std::to_string(speed.param); });

} // namespace
} // namespace kelvo::e2e
