// The rules by which the library reads a real line, as one table over what is owed and what
// arrives when: answers in bursts, echoing adapters, late answers and the listen before the next
// request, a silent relay, several relays on one line. On a scripted port with a clock of its own
// (fake_serial_port.h), since these rules are about exact times that a loaded machine would move.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fake_serial_port.h"
#include "link_test_support.h"
#include "modbus_crc.h"
#include "modbus_frame.h"

namespace kelvo::link::test {
namespace {

using Ms = std::chrono::milliseconds;

constexpr int kBaud2400 = 0;
constexpr int kBaud9600 = 2;
constexpr std::uint16_t kUntouched = 0xBEEF;

// What arrives after a request, `ms` after it went out; made from the request.
struct Piece {
    int ms;
    std::function<Bytes(const Bytes& request)> bytes;
};

// The register's answer: the register number itself as the value, so a value read shows whose
// answer it was.
Bytes ValueAnswer(const Bytes& request)
{
    return WithCrc({request[0], 0x03, 0x02, request[2], request[3]});
}

Piece Answer(int ms) { return {ms, &ValueAnswer}; }
Piece Echo(int ms) { return {ms, [](const Bytes& request) { return request; }}; }
// The write answer of a relay: a copy of the request.
Piece WriteAnswer(int ms) { return Echo(ms); }
Piece Part(int ms, std::size_t from, std::size_t to)
{
    return {ms, [from, to](const Bytes& request) {
                const Bytes whole = ValueAnswer(request);
                return Bytes(whole.begin() + static_cast<long>(from), whole.begin() + static_cast<long>(to));
            }};
}
Piece Raw(int ms, Bytes bytes)
{
    return {ms, [bytes](const Bytes&) { return bytes; }};
}
Piece Exception(int ms)
{
    return {ms, [](const Bytes& request) {
                return WithCrc({request[0], static_cast<std::uint8_t>(request[1] | 0x80), 0x02});
            }};
}
// An answer from slave 2 to whatever was asked, and one with its last byte wrong.
Piece OtherSlave(int ms)
{
    return {ms, [](const Bytes& request) { return WithCrc({0x02, 0x03, 0x02, request[2], request[3]}); }};
}
Piece Corrupted(int ms)
{
    return {ms, [](const Bytes& request) {
                Bytes bytes = ValueAnswer(request);
                bytes.back() ^= 0x5A;
                return bytes;
            }};
}

// The byte an RS-485 transceiver puts on the line as the bus changes hands.
Piece Turnaround(int ms) { return Raw(ms, {0x00}); }
// A piece with bytes after it in the same burst.
Piece Followed(Piece piece, Bytes tail)
{
    return {piece.ms, [piece, tail](const Bytes& request) {
                Bytes bytes = piece.bytes(request);
                bytes.insert(bytes.end(), tail.begin(), tail.end());
                return bytes;
            }};
}

enum class Service { Read, Write };

struct Step {
    Service service = Service::Read;
    int slave = 1;
    int reg = 256;
    std::vector<Piece> arrivals; // after this step's request
    int result = 1;
    int listenMs = 0;            // from the call to its request going out
    int outcome = KELVO_OUTCOME_ANSWERED;
    std::vector<Piece> probe;    // after the read a write may send to learn whether the line echoes
};

struct RuleCase {
    RuleCase(const char* caseName, int baud, std::vector<Step> caseSteps, std::vector<std::pair<int, int>> sent = {})
        : name(caseName), baudIndex(baud), steps(std::move(caseSteps)), requests(std::move(sent))
    {
    }
    const char* name;
    int baudIndex;
    std::vector<Step> steps;
    // The requests that went out, as (function, register) pairs, when the case says more than one
    // per step (the probe of a write on a line not yet known).
    std::vector<std::pair<int, int>> requests;
};

Step Read(std::vector<Piece> arrivals, int result, int listenMs = 0, int outcome = KELVO_OUTCOME_ANSWERED,
          int slave = 1, int reg = 256)
{
    return {Service::Read, slave, reg, std::move(arrivals), result, listenMs, outcome, {}};
}
Step Write(std::vector<Piece> arrivals, int result, int listenMs = 0, int outcome = KELVO_OUTCOME_ANSWERED,
           std::vector<Piece> probe = {})
{
    return {Service::Write, 1, 302, std::move(arrivals), result, listenMs, outcome, std::move(probe)};
}

constexpr int kNo = KELVO_OUTCOME_NO_ANSWER;
constexpr int kDamaged = KELVO_OUTCOME_DAMAGED;

// Times: 10 ms read delay and 50 ms write delay (after every open); the read window is 261 ms from
// the end of the delay; a failed read's answer is owed until a second after its window. At 9600
// bit/s a 7-byte answer takes 7.3 ms on the wire, at 2400 bit/s 29 ms.
const RuleCase kCases[] = {
    {"a healthy line pays nothing", kBaud9600,
     {Read({Answer(8)}, 1), Read({Answer(8)}, 1, 0, KELVO_OUTCOME_ANSWERED, 1, 258)}},
    {"an answer in bursts of a 16 ms latency timer is one answer", kBaud2400,
     {Read({Part(48, 0, 2), Part(64, 2, 6), Part(80, 6, 7)}, 1), Read({Answer(70)}, 1)}},
    {"a pause of 90 ms inside an unfinished answer is waited out", kBaud9600,
     {Read({Part(12, 0, 3), Part(102, 3, 7)}, 1)}},
    {"a pause over 100 ms inside an answer ends it: refused, and listened out", kBaud9600,
     {Read({Part(12, 0, 3), Part(150, 3, 7)}, 0, 0, kDamaged),
      // the cut answer's tail is no whole frame: the listen lasts until a second after the window
      Read({Answer(8)}, 1, 1159)}},
    {"a whole answer is not cut by the wait for its tail: over-long bytes in its burst refuse it", kBaud9600,
     {Read({Raw(8, WithCrc({0x01, 0x03, 0x02, 0x01, 0x00})), Raw(8, {0x55})}, 0, 0, kDamaged)}},
    // The turnaround byte: bus address 0 never answers, so a 0x00 in front of an answer is dropped;
    // a 0x00 tail after a whole answer cannot hide another answer, so the answer is taken.
    {"a turnaround byte before the answer is dropped", kBaud9600,
     {Read({Turnaround(1), Answer(8)}, 1), Read({Raw(1, {0x00, 0x00}), Answer(8)}, 1)}},
    {"a turnaround byte before an answer in bursts: the pause inside the answer is still waited out", kBaud2400,
     {Read({Followed(Turnaround(16), {0x01, 0x03}), Part(48, 2, 6), Part(80, 6, 7)}, 1), Read({Answer(70)}, 1)}},
    {"a turnaround byte after the answer in its burst: the answer is taken", kBaud9600,
     {Read({Followed(Answer(8), {0x00})}, 1), Read({Answer(8), Turnaround(9)}, 1),
      Read({Turnaround(1), Followed(Answer(8), {0x00, 0x00})}, 1), Write({Followed(WriteAnswer(12), {0x00})}, 1)}},
    {"a turnaround byte after an exception: the device's answer", kBaud9600,
     {Read({Followed(Exception(8), {0x00})}, 1, 0, KELVO_OUTCOME_EXCEPTION)}},
    {"an answer with anything but 0x00 after it stays refused", kBaud9600,
     {Read({Followed(Answer(8), {0x00, 0x01})}, 0, 0, kDamaged)}},
    {"an answer with a bad CRC and a turnaround byte stays refused", kBaud9600,
     {Read({Followed(Corrupted(8), {0x00})}, 0, 0, kDamaged)}},
    {"a turnaround byte alone is no answer: a silent relay", kBaud9600,
     {Read({Turnaround(1)}, 0, 0, kNo), Read({Turnaround(1)}, 0, 1000, kNo), Read({Turnaround(1)}, 0, 0, kNo)}},
    {"an echoing line with a turnaround byte between echo and answer", kBaud9600,
     {Read({Echo(1), Turnaround(2), Answer(12)}, 1), Write({Echo(1), Turnaround(2), WriteAnswer(12)}, 1)}},
    {"an echoing line with a turnaround byte and no relay: no write is confirmed, before any read", kBaud9600,
     {Write({Echo(1), Turnaround(2)}, 0, 0, kNo, {Echo(1), Turnaround(2)})},
     {{6, 302}, {3, 302}}},
    // The turnaround byte behind the last answer may reach the host after that answer's read is over,
    // in front of the next request's echo: an echo is still no answer.
    {"an echoing line: a late turnaround byte in front of the echo", kBaud9600,
     {Read({Echo(1), Answer(12)}, 1), Read({Turnaround(1), Echo(2), Answer(12)}, 1),
      Write({Turnaround(1), Echo(2)}, 0, 0, kNo)}},
    {"a write before any read, answered with a turnaround byte after: the probe confirms it", kBaud9600,
     {Write({Followed(WriteAnswer(12), {0x00})}, 1, 0, KELVO_OUTCOME_ANSWERED, {Followed(Answer(12), {0x00})}),
      Write({Followed(WriteAnswer(12), {0x00})}, 1)},
     {{6, 302}, {3, 302}, {6, 302}}},
    {"an echoing line with turnaround bytes before and after: a write before any read", kBaud9600,
     {Write({Echo(1), Turnaround(2), Followed(WriteAnswer(12), {0x00})}, 1), Read({Echo(1), Turnaround(2), Followed(Answer(12), {0x00})}, 1)},
     {{6, 302}, {3, 256}}},
    {"a wrong slave can never become an answer: refused at once", kBaud9600,
     {Read({OtherSlave(8)}, 0, 0, kDamaged)}},
    {"a bad CRC is refused", kBaud9600, {Read({Corrupted(8)}, 0, 0, kDamaged)}},
    {"a late whole answer ends the listen early; the next answer is the next register's", kBaud9600,
     {Read({Answer(400)}, 0, 0, kNo), Read({Answer(8)}, 1, 129, KELVO_OUTCOME_ANSWERED, 1, 258)}},
    {"a wrong-slave frame does not end the listen", kBaud9600,
     {Read({OtherSlave(400)}, 0, 0, kNo), Read({Answer(8)}, 1, 1000)}},
    {"a bad-CRC frame does not end the listen", kBaud9600,
     {Read({Corrupted(400)}, 0, 0, kNo), Read({Answer(8)}, 1, 1000)}},
    {"a silent relay costs one listen and then none", kBaud9600,
     {Read({}, 0, 0, kNo), Read({}, 0, 1000, kNo), Read({}, 0, 0, kNo), Read({}, 0, 0, kNo)}},
    {"a silent relay that answers again: the first answer is not taken, then the line is listened out",
     kBaud9600,
     {Read({}, 0, 0, kNo), Read({}, 0, 1000, kNo), Read({Answer(8)}, 0, 0, kDamaged), Read({Answer(8)}, 1, 1257)}},
    {"several owed: a whole frame does not end the listen", kBaud9600,
     {Read({}, 0, 0, kNo), Read({}, 0, 1000, kNo), Read({}, 0, 0, kNo),
      // heard while thought silent: not taken; a whole frame then comes during the listen, which
      // goes on, since more than one answer may still come
      Read({Answer(8), Raw(400, WithCrc({0x01, 0x03, 0x02, 0x00, 0x07}))}, 0, 0, kDamaged),
      Read({Answer(8)}, 1, 1257)}},
    {"the listen is bounded by a second after the window", kBaud9600,
     {Read({Answer(1400)}, 0, 0, kNo), Read({Answer(8)}, 1, 1000)}},
    {"one slave's silence costs another slave nothing", kBaud9600,
     {Read({}, 0, 0, kNo, 1), Read({Answer(8)}, 1, 0, KELVO_OUTCOME_ANSWERED, 2),
      Read({}, 0, 986, kNo, 1), Read({Answer(8)}, 1, 0, KELVO_OUTCOME_ANSWERED, 2),
      Read({}, 0, 0, kNo, 1), Read({Answer(8)}, 1, 0, KELVO_OUTCOME_ANSWERED, 2)}},
    {"an echoing line: the read's echo is dropped", kBaud9600,
     {Read({Echo(1), Answer(12)}, 1), Read({Echo(1), Answer(12)}, 1)}},
    {"an echoing line in bursts: echo and answer cut anywhere", kBaud2400,
     {Read({Raw(16, {0x01, 0x03}), {32, [](const Bytes& request) {
                                        Bytes rest(request.begin() + 2, request.end());
                                        const Bytes answer = ValueAnswer(request);
                                        rest.insert(rest.end(), answer.begin(), answer.begin() + 2);
                                        return rest;
                                    }},
            Part(96, 2, 7)},
           1)}},
    {"an echoing line: a write is confirmed by the answer after its echo", kBaud9600,
     {Read({Echo(1), Answer(12)}, 1), Write({Echo(1), WriteAnswer(12)}, 1)}},
    {"an echoing line with no relay: no write is confirmed, after a read", kBaud9600,
     {Read({Echo(1)}, 0, 0, kNo), Write({Echo(1)}, 0, 1000, kNo), Write({Echo(1)}, 0, 0, kNo)}},
    {"an echoing line with no relay: no write is confirmed, before any read", kBaud9600,
     {Write({Echo(1)}, 0, 0, kNo, {Echo(1)}), Write({Echo(1)}, 0, 1000, kNo)},
     {{6, 302}, {3, 302}, {6, 302}}},
    {"a write before any read on a line that does not echo: the probe confirms it", kBaud9600,
     {Write({WriteAnswer(12)}, 1, 0, KELVO_OUTCOME_ANSWERED, {Answer(12)}), Write({WriteAnswer(12)}, 1)},
     {{6, 302}, {3, 302}, {6, 302}}},
    {"a write before any read that brings two copies: the echo and the answer", kBaud9600,
     {Write({Echo(1), WriteAnswer(12)}, 1), Write({Echo(1)}, 0, 0, kNo)},
     {{6, 302}, {6, 302}}},
    {"an exception after the echo is the device's answer", kBaud9600,
     {Read({Echo(1), Answer(12)}, 1), Read({Echo(1), Exception(12)}, 1, 0, KELVO_OUTCOME_EXCEPTION)}},
    {"a line without echo: a write's copy is its answer", kBaud9600,
     {Read({Answer(8)}, 1), Write({WriteAnswer(12)}, 1), Write({}, 0, 0, kNo)}},
};

void PrintTo(const RuleCase& c, std::ostream* out)
{
    *out << c.name;
}

class LineRules : public testing::TestWithParam<RuleCase>, protected ScriptedLink {};

TEST_P(LineRules, ListensAndOutcomes)
{
    const RuleCase& c = GetParam();
    ASSERT_EQ(fnCOM_Open(0, c.baudIndex, 0, 0, 0), 0);
    // Every request takes the arrivals of the step that sent it; the probe of a write those the
    // step names for it.
    std::vector<FakeClock::time_point> sentAt;
    const Step* current = nullptr;
    fake.respond = [&](const Bytes& request, FakeClock::time_point sent) {
        sentAt.push_back(sent);
        const bool probe = current->service == Service::Write && request[1] == kFunctionReadHoldingRegisters;
        std::vector<Arrival> arrivals;
        for (const Piece& piece : probe ? current->probe : current->arrivals) {
            arrivals.push_back({sent + Ms(piece.ms), piece.bytes(request)});
        }
        return arrivals;
    };
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i + 1);
        current = &step;
        const std::size_t sentBefore = sentAt.size();
        const FakeClock::time_point start = fake.now;
        std::uint16_t value = kUntouched;
        const int result = step.service == Service::Read ? fnFunction03(step.slave, step.reg, &value)
                                                         : fnFunction06(step.slave, step.reg, 1);
        EXPECT_EQ(result, step.result);
        ASSERT_GT(sentAt.size(), sentBefore);
        EXPECT_NEAR(std::chrono::duration_cast<Ms>(sentAt[sentBefore] - start).count(), step.listenMs, 1)
            << "the listen before the request";
        EXPECT_EQ(fnLastOutcome(), step.outcome);
        if (step.service == Service::Read) {
            // Never a value of another register, or another slave's.
            EXPECT_EQ(value, step.result == 1 && step.outcome == KELVO_OUTCOME_ANSWERED ? step.reg : kUntouched);
        }
    }
    if (!c.requests.empty()) {
        std::vector<std::pair<int, int>> requests;
        for (const Bytes& request : fake.written) {
            requests.emplace_back(request[1], request[2] * 256 + request[3]);
        }
        EXPECT_EQ(requests, c.requests);
    }
    EXPECT_EQ(owner.messages().size(), 0u + (fnLastOutcome() == KELVO_OUTCOME_EXCEPTION ? 1u : 0u));
}

std::string CaseName(const testing::TestParamInfo<RuleCase>& info)
{
    std::string name = std::to_string(info.index) + "_";
    for (const char* c = info.param.name; *c != '\0' && name.size() < 60; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, LineRules, testing::ValuesIn(kCases), CaseName);

// An answer that comes byte by byte at the line's pace. The read sleeps while the rest of the
// answer cannot have arrived yet, rather than waking for every byte, and yet ends exactly as a
// read that woke for every byte would: one quiet gap after the last byte of a whole answer, or
// the longest pause after the last byte of one that stops short; and what came meanwhile is read.
struct PacedCase {
    const char* name;
    int baudIndex;
    double characterMs;
    double firstByteMs;          // after the request went out
    Bytes (*answer)(const Bytes& request);
    std::size_t bytesSent;       // of the answer, from its start
    int result;
    int outcome;
    double endAfterLastByteMs;   // the quiet gap, or the longest pause inside an answer
    std::size_t mostWaits;       // a read that woke for every byte waits once per byte, and once more
};

Bytes PromisesMore(const Bytes& request)
{
    return WithCrc({request[0], 0x03, 0x40, request[2], request[3]}); // 69 bytes promised, 7 sent
}
Bytes ExceptionAnswer(const Bytes& request)
{
    return WithCrc({request[0], 0x83, 0x02});
}

const PacedCase kPacedCases[] = {
    {"9600 bit/s, the answer begins within the read delay", kBaud9600, 10.0 / 9.6, 9.0, &ValueAnswer, 7, 1,
     KELVO_OUTCOME_ANSWERED, 3.5 * 10.0 / 9.6, 5},
    {"9600 bit/s, the answer begins after the read delay", kBaud9600, 10.0 / 9.6, 11.0, &ValueAnswer, 7, 1,
     KELVO_OUTCOME_ANSWERED, 3.5 * 10.0 / 9.6, 5},
    {"2400 bit/s, the request still on the wire after the read delay", kBaud2400, 10.0 / 2.4, 35.0, &ValueAnswer, 7,
     1, KELVO_OUTCOME_ANSWERED, 3.5 * 10.0 / 2.4, 5},
    {"an exception answer", kBaud9600, 10.0 / 9.6, 11.0, &ExceptionAnswer, 5, 1, KELVO_OUTCOME_EXCEPTION,
     3.5 * 10.0 / 9.6, 5},
    {"a byte count that promises more than comes: refused after the longest pause", kBaud9600, 10.0 / 9.6, 11.0,
     &PromisesMore, 7, 0, kDamaged, 100.0, 8},
};

class PacedAnswer : public testing::TestWithParam<PacedCase>, protected ScriptedLink {};

TEST_P(PacedAnswer, SleepsWhileTheRestCannotBeThereAndEndsOnTime)
{
    const PacedCase& c = GetParam();
    ASSERT_EQ(fnCOM_Open(0, c.baudIndex, 0, 0, 0), 0);
    // One read first, so that the line is known not to echo: until then a read answer's first
    // bytes may as well be the echo of its request.
    fake.answers.push_back(WithCrc({0x01, 0x03, 0x02, 0x01, 0x00}));
    std::uint16_t first = kUntouched;
    ASSERT_EQ(fnFunction03(1, 256, &first), 1);
    FakeClock::time_point lastByte{};
    fake.respond = [&](const Bytes& request, FakeClock::time_point sent) {
        const Bytes answer = c.answer(request);
        std::vector<Arrival> arrivals;
        for (std::size_t i = 0; i < c.bytesSent; ++i) {
            const auto at = sent + std::chrono::duration_cast<FakeClock::duration>(
                                       std::chrono::duration<double, std::milli>(c.firstByteMs + double(i) * c.characterMs));
            arrivals.push_back({at, {answer[i]}});
            lastByte = at;
        }
        return arrivals;
    };
    const std::size_t logBefore = fake.log.size();
    std::uint16_t value = kUntouched;
    EXPECT_EQ(fnFunction03(1, 256, &value), c.result);
    EXPECT_EQ(fnLastOutcome(), c.outcome);
    EXPECT_EQ(value, c.outcome == KELVO_OUTCOME_ANSWERED ? 256 : kUntouched);
    const double endAfterLastByteMs = std::chrono::duration<double, std::milli>(fake.now - lastByte).count();
    EXPECT_NEAR(endAfterLastByteMs, c.endAfterLastByteMs, 0.01)
        << "the read ends on the last byte's time, as one that woke for every byte";
    const auto waits = std::count(fake.log.begin() + static_cast<long>(logBefore), fake.log.end(), "WaitForInput");
    EXPECT_LE(static_cast<std::size_t>(waits), c.mostWaits);
}

std::string PacedName(const testing::TestParamInfo<PacedCase>& info)
{
    std::string name = std::to_string(info.index) + "_";
    for (const char* c = info.param.name; *c != '\0' && name.size() < 60; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, PacedAnswer, testing::ValuesIn(kPacedCases), PacedName);

// On a slow line the request is still going out when the read delay ends. Whether the read wakes
// then or only for the first byte, its window runs from the end of the delay: a read that gets
// nothing ends the delay and the window after the request was written, not before.
class SlowLine : public testing::Test, protected ScriptedLink {};

TEST_F(SlowLine, ReadWithoutAnswerEndsWithTheWindowAfterTheDelay)
{
    ASSERT_EQ(fnCOM_Open(0, kBaud2400, 0, 0, 0), 0);
    fake.answers.push_back(WithCrc({0x01, 0x03, 0x02, 0x01, 0x00})); // the line is known not to echo
    std::uint16_t first = kUntouched;
    ASSERT_EQ(fnFunction03(1, 256, &first), 1);
    FakeClock::time_point sent{};
    fake.respond = [&](const Bytes&, FakeClock::time_point at) {
        sent = at;
        return std::vector<Arrival>{};
    };
    std::uint16_t value = kUntouched;
    EXPECT_EQ(fnFunction03(1, 256, &value), 0);
    EXPECT_EQ(fnLastOutcome(), kNo);
    using Milliseconds = std::chrono::duration<double, std::milli>;
    EXPECT_NEAR(Milliseconds(fake.now - sent).count(), 10.0 + 261.0, 0.01);
}

} // namespace
} // namespace kelvo::link::test
