// The probe of a bus scan (fnProbe03) and the line changes it needs (fnSetLine, fnLineInfo), on
// the scripted port of the line rules (fake_serial_port.h): the probe's point is its exact read
// window, which only a clock of the test's own can hold still.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fake_serial_port.h"
#include "line_settings.h"
#include "link_test_support.h"
#include "modbus_crc.h"
#include "modbus_frame.h"

// A namespace of its own: a sanitizer build compiles the test's sources as one, and the line
// rules' tests name helpers of the same names.
namespace kelvo::link::test::probe {
namespace {

using Ms = std::chrono::milliseconds;

constexpr int kBaud2400 = 0;
constexpr int kBaud9600 = 2;
constexpr std::uint16_t kUntouched = 0xBEEF;

Bytes ValueAnswer(const Bytes& request) { return WithCrc({request[0], 0x03, 0x02, request[2], request[3]}); }

// What arrives after a probe's request, `ms` after it was handed over.
struct Piece {
    int ms;
    std::function<Bytes(const Bytes& request)> bytes;
};
Piece Answer(int ms) { return {ms, &ValueAnswer}; }
Piece Part(int ms, std::size_t from, std::size_t to)
{
    return {ms, [from, to](const Bytes& request) {
                const Bytes whole = ValueAnswer(request);
                return Bytes(whole.begin() + static_cast<long>(from), whole.begin() + static_cast<long>(to));
            }};
}
Piece Exception(int ms, std::uint8_t code)
{
    return {ms, [code](const Bytes& request) { return WithCrc({request[0], 0x83, code}); }};
}
Piece Raw(int ms, Bytes bytes) { return {ms, [bytes](const Bytes&) { return bytes; }}; }

struct Probe {
    int slave = 1;
    int reg = 256;
    int windowMs = 20;
    std::vector<Piece> arrivals;
    int outcome = KELVO_OUTCOME_ANSWERED;
    int exception = 0;
    int stray = -1; // fnLastStray: whose bytes the probe met that were not its answer
};

struct ProbeCase {
    const char* name;
    int baudIndex;
    std::vector<Probe> probes;
};

constexpr int kNo = KELVO_OUTCOME_NO_ANSWER;
constexpr int kDamaged = KELVO_OUTCOME_DAMAGED;
constexpr int kExc = KELVO_OUTCOME_EXCEPTION;

// At 9600 bit/s the 8-byte request takes 8.3 ms on the wire and a 7-byte answer 7.3 ms; at 2400
// bit/s 33 ms and 29 ms. The window runs from the request's end: 8.3 ms + 20 ms = 28.3 ms after
// it is handed over at 9600 bit/s.
const ProbeCase kCases[] = {
    {"an answer within the window is taken", kBaud9600, {{1, 256, 20, {Answer(26)}}}},
    {"an answer that begins after the window is no answer", kBaud9600, {{1, 256, 20, {Answer(30)}, kNo}}},
    {"a longer window waits longer", kBaud9600, {{1, 256, 200, {Answer(150)}}}},
    {"an answer begun within the window is read whole after it", kBaud9600,
     {{1, 256, 20, {Part(26, 0, 3), Part(60, 3, 7)}}}},
    {"the window is counted from the request's end: longer at a slower speed", kBaud2400,
     {{1, 256, 20, {Answer(50)}}, {2, 256, 20, {Answer(56)}, kNo}}},
    {"an exception is an answer: its code is kept and no box is shown", kBaud9600,
     {{1, 256, 20, {Exception(20, 0x02)}, kExc, 0x02}, {2, 256, 20, {Answer(20)}}}},
    {"bytes that are no answer: damaged, and what they begin with is told", kBaud9600,
     {{1, 256, 20, {Raw(12, {0xFF, 0x7E, 0x01})}, kDamaged, 0, 0xFF}}},
    {"an echoing 16 ms adapter: echo and answer in its bursts", kBaud9600,
     {{1, 256, 60, {Raw(16, {0x01, 0x03, 0x01}), {32, [](const Bytes& request) {
                                                      Bytes rest(request.begin() + 3, request.end());
                                                      const Bytes answer = ValueAnswer(request);
                                                      rest.insert(rest.end(), answer.begin(), answer.begin() + 3);
                                                      return rest;
                                                  }},
        Part(48, 3, 7)}}}},
    {"a turnaround byte in front of the answer is dropped", kBaud9600,
     {{1, 256, 20, {Raw(9, {0x00}), Answer(12)}}}},
    {"a late answer is never the next probe's to the same slave", kBaud9600,
     {{1, 256, 20, {Answer(60)}, kNo}, {1, 257, 20, {}, kNo}}},
    {"a late answer of another slave is refused at once, and whose it was is told", kBaud9600,
     {{1, 256, 20, {}, kNo}, {2, 256, 20, {Raw(10, WithCrc({0x01, 0x03, 0x02, 0x01, 0x00}))}, kDamaged, 0, 1}}},
    {"a late answer in the next probe's read, behind a turnaround byte", kBaud9600,
     {{7, 256, 20, {Raw(40, {0x00}), Answer(41)}, kNo}, {8, 256, 40, {}, kDamaged, 0, 7}}},
};

void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

class ProbeRules : public testing::TestWithParam<ProbeCase>, protected ScriptedLink {};

TEST_P(ProbeRules, WindowAndOutcome)
{
    const ProbeCase& c = GetParam();
    ASSERT_EQ(fnCOM_Open(0, c.baudIndex, 0, 0, 0), 0);
    const Probe* current = nullptr;
    fake.respond = [&](const Bytes& request, FakeClock::time_point sent) {
        std::vector<Arrival> arrivals;
        for (const Piece& piece : current->arrivals) {
            arrivals.push_back({sent + Ms(piece.ms), piece.bytes(request)});
        }
        return arrivals;
    };
    for (std::size_t i = 0; i < c.probes.size(); ++i) {
        const Probe& probe = c.probes[i];
        SCOPED_TRACE(testing::Message() << "probe " << i + 1);
        current = &probe;
        std::uint16_t value = kUntouched;
        EXPECT_EQ(fnProbe03(probe.slave, probe.reg, probe.windowMs, &value), probe.outcome);
        EXPECT_EQ(fnLastOutcome(), probe.outcome);
        EXPECT_EQ(fnLastException(), probe.exception);
        EXPECT_EQ(fnLastStray(), probe.stray);
        EXPECT_EQ(value, probe.outcome == KELVO_OUTCOME_ANSWERED ? probe.reg : kUntouched);
    }
    EXPECT_TRUE(owner.messages().empty()) << "a probe shows no box";
}

std::string CaseName(const testing::TestParamInfo<ProbeCase>& info)
{
    std::string name = std::to_string(info.index) + "_";
    for (const char* c = info.param.name; *c != '\0' && name.size() < 60; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, ProbeRules, testing::ValuesIn(kCases), CaseName);

class LineChange : public testing::Test, protected ScriptedLink {};

// A probe on no port, and the queries before any port.
TEST_F(LineChange, NothingWithoutAPort)
{
    std::uint16_t value = kUntouched;
    EXPECT_EQ(fnProbe03(1, 256, 20, &value), KELVO_OUTCOME_NONE);
    EXPECT_EQ(fnSetLine(0, 0, 0, 0), 1);
    KelvoLineInfo info{};
    EXPECT_EQ(fnLineInfo(&info), 0);
    EXPECT_EQ(value, kUntouched);
}

// The open port takes the new line as it stays open; the end-of-frame silence and the character
// time follow it.
TEST_F(LineChange, SetsTheLineOnTheOpenPort)
{
    ASSERT_EQ(fnCOM_Open(0, kBaud9600, 0, 0, 0), 0);
    ASSERT_EQ(fnSetLine(kBaud2400, 0, 1, 2), 0);
    const LineSettings expected{.baudRate = 2400, .dataBits = 8, .stopBits = 2, .parity = Parity::Odd};
    EXPECT_EQ(fake.line, expected);
    EXPECT_EQ(State().timeouts.characterTime, CharacterTime(expected));
    EXPECT_EQ(State().timeouts.readQuietGap, QuietGap(expected));
    EXPECT_EQ(std::count(fake.log.begin(), fake.log.end(), "close"), 0) << "the port stays open";
    fake.failStep = "ChangeLine";
    EXPECT_EQ(fnSetLine(kBaud9600, 0, 0, 0), 1);
    KelvoLineInfo info{};
    ASSERT_EQ(fnLineInfo(&info), 1);
    EXPECT_EQ(info.latencyUs, -1) << "a port that knows no latency says so";
    EXPECT_EQ(info.gateway, 0);
}

// A change of the line starts it anew, as an open does: nothing is owed from the setting before,
// so the next probe to the same slave goes out at once; without a change it is listened out.
TEST_F(LineChange, NothingOwedAfterAChange)
{
    struct Change {
        bool change;
        int baud, stop, parity;
        int listenMs;
    };
    // Each case asks a slave of its own: an answer owed when the port closed stays owed across the
    // next open, so a slave an earlier case asked would bring that case's history along.
    int slave = 0;
    for (const Change change : {Change{true, kBaud2400, 0, 0, 0}, Change{true, kBaud9600, 0, 2, 0},
                                Change{true, kBaud9600, 1, 0, 0}, Change{false, kBaud9600, 0, 0, 1000}}) {
        ++slave;
        SCOPED_TRACE(testing::Message() << change.baud << "/" << change.stop << "/" << change.parity);
        ASSERT_EQ(fnCOM_Open(0, kBaud9600, 0, 0, 0), 0);
        FakeClock::time_point sent{};
        fake.respond = [&](const Bytes&, FakeClock::time_point at) {
            sent = at;
            return std::vector<Arrival>{};
        };
        ASSERT_EQ(fnProbe03(slave, 256, 20, nullptr), kNo);
        if (change.change) {
            ASSERT_EQ(fnSetLine(change.baud, 0, change.stop, change.parity), 0);
        }
        const FakeClock::time_point start = fake.now;
        ASSERT_EQ(fnProbe03(slave, 256, 20, nullptr), kNo);
        EXPECT_NEAR(std::chrono::duration_cast<Ms>(sent - start).count(), change.listenMs, 30);
    }
}

} // namespace
} // namespace kelvo::link::test::probe
