// What kelvo-log says of its line and its relays: a failed open in its own words for every cause
// the library reports, and a relay's answering said once per change.
#include "answer_reports.h"
#include "open_report.h"

#include <gtest/gtest.h>

#include <set>

namespace kelvo::log {
namespace {

// Builds one relay's polling cycle with `failed` of its `reads` failing, all charged to a single
// cause. For example, Cycle(1, 15, 15, ReadFailure::Damaged) is relay 1 with all 15 reads damaged,
// while Cycle(1, 15, 0) charges 0 to NoAnswer and so has no failures.
CycleRecord Cycle(int address, int reads, int failed, ReadFailure cause = ReadFailure::NoAnswer)
{
    CycleRecord record;
    record.address = address;
    record.reads = reads;
    record.failedReads = failed;
    // failedBy is indexed by the cause's enum value; only this slot is set, so the record names
    // one cause.
    record.failedBy[std::size_t(cause)] = failed;
    return record;
}

// Every cause of the library in English, with what was tried; none in the library's words.
TEST(OpenFailureReason, EveryCauseInEnglishWithWhatWasTried)
{
    // Each case pairs a library cause code and a device address with the English phrase the reason
    // must contain.
    const struct {
        int cause;
        const char* device;
        const char* says;
    } cases[] = {
        {KELVO_OPEN_NO_DEVICE, "/dev/ttyS4", "no such device: /dev/ttyS4"},
        {KELVO_OPEN_DANGLING_LINK, "/nonexistent/COM5", "no such device: the link /nonexistent/COM5 leads to"},
        {KELVO_OPEN_PERMISSION, "/nonexistent/ttyUSB0", "permission denied: /nonexistent/ttyUSB0"},
        {KELVO_OPEN_IN_USE, "/dev/ttyUSB0", "/dev/ttyUSB0 is in use by another program"},
        {KELVO_OPEN_NOT_SERIAL, "/dev/null", "/dev/null is no serial device"},
        {KELVO_OPEN_SETTINGS, "/dev/ttyS0", "/dev/ttyS0 refused the line settings"},
        {KELVO_OPEN_CONNECTION_REFUSED, "socket://127.0.0.1:9", "connection refused: nothing listens at socket://127.0.0.1:9"},
        {KELVO_OPEN_TIMED_OUT, "socket://192.0.2.7:4001", "timed out: socket://192.0.2.7:4001 did not answer"},
        {KELVO_OPEN_NAME_NOT_RESOLVED, "socket://nohost:1", "name not resolved: the host of socket://nohost:1"},
        {KELVO_OPEN_SETTINGS_REFUSED, "rfc2217://gw:2217", "the server of rfc2217://gw:2217 refused the line settings"},
        {KELVO_OPEN_CLOSED_AT_ONCE, "socket://gw:4001", "closed the connection at once: it serves one client"},
        {KELVO_OPEN_NOT_UNDERSTOOD, "sockte://gw:4001",
         "address not understood: sockte://gw:4001 is none of socket://HOST:PORT, rfc2217://HOST:PORT or "
         "modbus-tcp://HOST:PORT"},
        {KELVO_OPEN_OTHER, "socket://gw:4001", "socket://gw:4001 cannot be opened"},
    };
    for (const auto& c : cases) {
        PortOpening opening;
        opening.cause = c.cause;
        opening.devicePath = c.device;
        // The library's own message is Cyrillic text; giving it here checks that the reason is
        // built from the cause and the device, not from these words.
        opening.messages = {"Ошибка COM: Ошибка открытия COM порта."};
        const std::string reason = OpenFailureReason(opening);
        EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
        // 0xD0 and 0xD1 are UTF-8 lead bytes of Cyrillic letters, so finding neither shows that no
        // library text got into the reason.
        EXPECT_EQ(reason.find_first_of("\xD0\xD1"), std::string::npos) << reason;
    }
}

// Each cause has a label value of its own, so that a rule or a person can tell them apart.
TEST(OpenCauseName, EveryCauseItsOwnName)
{
    // insert reports false in .second for a duplicate, so two causes sharing one name fail the
    // expectation.
    std::set<std::string> names;
    for (int cause : kOpenCauses)
        EXPECT_TRUE(names.insert(OpenCauseName(cause)).second) << OpenCauseName(cause);
    // A set holds a name at most once, so this checks that some cause is named "other".
    EXPECT_EQ(names.count("other"), 1u);
}

TEST(AnswerReports, OncePerChangeWithTheCause)
{
    // The line's name, speed, parity and stop bits are what the first report for relay 2 quotes
    // back.
    AnswerReports reports({"COM5", 9600, "even", 1});
    const struct {
        CycleRecord record;
        std::optional<std::string> says;
    } steps[] = {
        {Cycle(1, 15, 0), std::nullopt}, // answering from the start: no news
        {Cycle(1, 15, 15, ReadFailure::Damaged), "relay 1 on COM5 stopped answering (damaged answers)"},
        {Cycle(1, 15, 15, ReadFailure::NoAnswer), std::nullopt},
        {Cycle(1, 15, 3), "relay 1 on COM5 answers again"},
        {Cycle(1, 15, 0), std::nullopt},
        {Cycle(1, 15, 15, ReadFailure::Exception), "relay 1 on COM5 stopped answering (exception answers)"},
        {Cycle(2, 12, 12),
         "relay 2 on COM5 has not answered since the start (no answer); check its bus address (2), the line's speed "
         "(9600 bit/s), parity (even) and stop bits (1), and the wiring (A and B, termination); to find where it "
         "answers, stop kelvo-log and run kelvo-scan --port COM5"},
        {Cycle(2, 12, 12), std::nullopt},
        {Cycle(2, 12, 0), "relay 2 on COM5 answers"},
        {Cycle(2, 12, 12), "relay 2 on COM5 stopped answering (no answer)"},
    };
    // The steps run in order through one AnswerReports, so each step's result depends on the steps
    // before it. Relay 1 answers first, so there is no news. Then all its reads fail, so it is
    // reported stopped with the cause. A further all-failed cycle with another cause says nothing.
    // A cycle with 3 of 15 reads failed counts as answering again. Relay 2 never answered, so its
    // first report is the long hint, and its first answer is reported without "again".
    int step = 0;
    for (const auto& s : steps) {
        EXPECT_EQ(reports.After(s.record), s.says) << "step " << step;
        ++step;
    }
}

} // namespace
} // namespace kelvo::log
