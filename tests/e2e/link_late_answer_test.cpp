// Answers that come after their read window, against the real library on a pty: a read either
// fails or brings its own register's value, never another's; and a port that vanishes never
// makes a transaction return at once.
#include "link_relay_fixture.h"

#include <KelvoLink.h>

#include <chrono>
#include <map>
#include <ostream>
#include <thread>

#include "relay_register.h"

namespace kelvo::e2e {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using sim::AnswerFault;
using sim::Parity;

// Registers read round and round, each holding a value no other one holds.
const std::map<int, std::uint16_t> kRegisterValues = {
    {Address(RelayRegister::AlarmOnTemp), 81}, {Address(RelayRegister::AlarmDiff), 3},
    {Address(RelayRegister::TripOnTemp), 92},  {Address(RelayRegister::TripDiff), 4},
    {Address(RelayRegister::VentOnTemp), 55},  {Address(RelayRegister::VentDiff), 6},
    {Address(RelayRegister::RelayDelay), 7},
};

// The read itself: 260 bytes at 1 ms each, plus 1 ms.
constexpr milliseconds kReadTime{261};

struct LateCase {
    const char* name;
    int baud;
    milliseconds lateness;
    int lateAnswers; // sim::kUntilCleared: every answer
    int readDelayMs; // -1: the delay of the open
};

// Named in test listings by its name, not by its bytes.
void PrintTo(const LateCase& c, std::ostream* out)
{
    *out << c.name;
}

class LinkLateAnswer : public LinkRelayTest, public ::testing::WithParamInterface<LateCase> {
protected:
    void SetUp() override
    {
        LinkRelayTest::SetUp();
        const LateCase& c = GetParam();
        StartRelay({c.baud, Parity::None, 1});
        for (const auto& [reg, value] : kRegisterValues)
            ASSERT_TRUE(Relay().Model().Set(static_cast<std::uint16_t>(reg), value));
        Relay().Faults().SetTiming({c.lateness, milliseconds(30)});
        ASSERT_EQ(Open(c.baud), 0);
        if (c.readDelayMs >= 0)
            fnSetTimeOut(c.readDelayMs, 50);
    }

    struct Outcome {
        int failed = 0;
        int right = 0;
        int wrong = 0;
    };

    Outcome ReadRounds(int rounds)
    {
        Outcome outcome;
        for (int round = 0; round < rounds; ++round) {
            for (const auto& [reg, value] : kRegisterValues) {
                const Read read = ReadRegister(reg);
                if (read.result == 0) {
                    EXPECT_EQ(read.value, kUntouched);
                    ++outcome.failed;
                } else if (read.value == value) {
                    ++outcome.right;
                } else {
                    ADD_FAILURE() << "register " << reg << " read as " << read.value;
                    ++outcome.wrong;
                }
            }
        }
        return outcome;
    }

    // Requests the relay answered, and how many of those answers the line made late.
    std::pair<int, int> AnsweredAndLate()
    {
        int answered = 0;
        int late = 0;
        for (const sim::RequestRecord& record : Relay().Log().Records()) {
            if (record.outcome != sim::Outcome::Answered)
                continue;
            ++answered;
            late += record.fault == AnswerFault::Late ? 1 : 0;
        }
        return {answered, late};
    }
};

// Every answer late: the reads fail (the read window is the one the settings make; an answer
// outside it is a failure the window shows), and not one of them takes another register's answer.
// With the read delay above the lateness, the same relay is read right.
TEST_P(LinkLateAnswer, ReadsFailOrBringTheirOwnRegister)
{
    const LateCase& c = GetParam();
    Relay().Faults().Inject(AnswerFault::Late, c.lateAnswers);
    const int rounds = 2;
    const Outcome outcome = ReadRounds(rounds);
    const int reads = rounds * static_cast<int>(kRegisterValues.size());
    EXPECT_EQ(outcome.wrong, 0);

    const auto [answered, late] = AnsweredAndLate();
    EXPECT_EQ(answered, reads) << "every request reached the relay and was answered";
    const bool windowCoversLateness = c.readDelayMs >= 0 && milliseconds(c.readDelayMs) > c.lateness;
    if (c.lateAnswers == sim::kUntilCleared) {
        EXPECT_EQ(late, reads);
        EXPECT_EQ(outcome.right, windowCoversLateness ? reads : 0);
    } else {
        // One late answer among punctual ones: only its own read fails.
        EXPECT_EQ(late, 1);
        EXPECT_EQ(outcome.failed, 1);
        EXPECT_EQ(outcome.right, reads - 1);
    }
    EXPECT_TRUE(Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LinkLateAnswer,
    ::testing::Values(LateCase{"EveryAnswer300msLate", 19200, milliseconds(300), sim::kUntilCleared, -1},
                      LateCase{"EveryAnswer500msLate", 19200, milliseconds(500), sim::kUntilCleared, -1},
                      LateCase{"EveryAnswer900msLate", 19200, milliseconds(900), sim::kUntilCleared, -1},
                      LateCase{"EveryAnswer900msLateAt2400", 2400, milliseconds(900), sim::kUntilCleared, -1},
                      LateCase{"EveryAnswer300msLateReadDelay400", 19200, milliseconds(300), sim::kUntilCleared, 400},
                      LateCase{"OneOf300msAt2400", 2400, milliseconds(300), 1, -1},
                      LateCase{"OneOf300msAt19200", 19200, milliseconds(300), 1, -1},
                      LateCase{"OneOf900msAt2400", 2400, milliseconds(900), 1, -1},
                      LateCase{"OneOf900msAt19200", 19200, milliseconds(900), 1, -1}),
    [](const ::testing::TestParamInfo<LateCase>& line) { return std::string(line.param.name); });

// The adapter unplugged while the port is open: the device reports errors at once, yet every
// transaction lasts its read window; plugged back, closing and opening again works.
TEST_F(LinkRelayTest, VanishedPortTransactionsLastTheirReadWindow)
{
    ASSERT_EQ(Open(19200), 0);
    fnSetTimeOut(0, 0);
    ASSERT_EQ(ReadRegister(Address(RelayRegister::TripOnTemp)).result, 1);
    Relay().Stop();
    for (int i = 0; i < 4; ++i) {
        const auto begin = Clock::now();
        const int result = i % 2 == 0 ? ReadRegister(Address(RelayRegister::TripOnTemp)).result
                                      : fnFunction06(kRelayAddress, Address(RelayRegister::TripOnTemp), 91);
        const auto took = Clock::now() - begin;
        EXPECT_EQ(result, 0);
        EXPECT_GE(took, kReadTime - milliseconds(5)) << "transaction " << i;
    }
    StartRelay({19200, Parity::None, 1});
    ASSERT_EQ(Open(19200), 0);
    EXPECT_EQ(ReadRegister(Address(RelayRegister::TripOnTemp)).value, 90);
    EXPECT_TRUE(Boxes().empty());
}

} // namespace
} // namespace kelvo::e2e
