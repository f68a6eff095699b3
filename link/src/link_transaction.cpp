// The two transactions, and the rule that keeps a late answer from being taken for another
// register's.
//
// A Modbus RTU answer does not say which register it answers: a relay (or a radio link, a busy
// converter) that answers after the read window has closed puts a valid-looking answer into the
// window of a later request, and the value of one register would be shown, and evaluated, as
// another's. So an answer is taken only from a line on which no earlier request can still be
// answered:
//
// - A transaction that ends without a completed answer leaves its answer owed, until
//   kLateAnswerAllowance after its read window has closed.
// - Before the next request the line is listened to until then, and whatever arrives is
//   dropped. The listen ends early when the one owed answer has arrived whole (right slave,
//   right CRC): a relay answers each request once, so nothing else can come.
// - A listen that heard nothing at all means the relay is not answering. The next requests then
//   go out without listening, since there is nothing to hear, but an answer on such a line is
//   never taken: the first bytes that arrive end the silence, the transaction fails, and the line
//   is listened to before the next request.
//
// Costs: a healthy line pays nothing. A late, lost or broken answer costs one listen of up to
// kLateAnswerAllowance before the next request; a relay that answers nothing costs one listen
// when it falls silent, and no more after. What it cannot tell apart: an answer that comes more
// than kLateAnswerAllowance after its window, while the relay is thought silent or after the
// line has been listened to, is taken for the request whose window it lands in. A user whose
// relay answers late lengthens the read delay in the settings: the delay runs from the request,
// and an answer that arrives during it is read at once.
#include "link_transaction.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "message_output.h"
#include "modbus_crc.h"

namespace kelvo::link {

namespace {

using Clock = std::chrono::steady_clock;

// How long after its read window an answer is still expected. Four times the longest read window
// of the default delays, and more than the slowest converters and radio links add.
constexpr auto kLateAnswerAllowance = std::chrono::milliseconds(1000);

std::span<const std::uint8_t> Answer(const LinkState& state)
{
    return std::span<const std::uint8_t>(state.response).first(state.responseLength);
}

// A frame of the owed slave with a matching CRC: an answer, whatever it answers.
bool WholeFrame(std::span<const std::uint8_t> bytes, std::uint8_t slave)
{
    if (bytes.size() < kMinimumAnswerSize || bytes[kOffsetSlave] != slave) {
        return false;
    }
    const std::size_t body = bytes.size() - kCrcSize;
    const std::uint16_t crc = ModbusCrc(bytes.first(body));
    return bytes[body] == (crc & 0xFFu) && bytes[body + 1] == (crc >> 8);
}

// Drops what arrives until the owed answer is past due, or has come whole. True when anything
// at all was heard.
bool ListenOut(LinkState& state)
{
    SerialPort& port = *state.port;
    const LineWatch& watch = state.watch;
    bool heard = false;
    while (port.WaitForInput(watch.quietBy) == InputWait::Arrived) {
        const std::optional<std::size_t> received = port.Read(std::span<std::uint8_t>(state.response));
        const std::size_t count = std::min(received.value_or(0), state.response.size());
        heard = heard || count > 0;
        if (!watch.severalOwed &&
            WholeFrame(std::span<const std::uint8_t>(state.response).first(count), watch.owedSlave)) {
            break;
        }
    }
    return heard;
}

// Before a request: true when no earlier request can be answered in this one's window.
bool ClearLine(LinkState& state)
{
    LineWatch& watch = state.watch;
    if (!watch.answerOwed) {
        return true;
    }
    if (watch.relaySilent) {
        watch.severalOwed = true;
        return false;
    }
    const bool heard = ListenOut(state);
    watch = LineWatch{};
    watch.relaySilent = !heard;
    return true;
}

// After the read: a transaction without a completed answer leaves its answer owed.
void NoteOutcome(LinkState& state, std::uint8_t slave, bool completed, Clock::time_point windowEnd)
{
    LineWatch& watch = state.watch;
    if (state.responseLength > 0) {
        watch.relaySilent = false;
    }
    if (completed) {
        watch = LineWatch{};
        return;
    }
    watch.answerOwed = true;
    watch.quietBy = windowEnd + kLateAnswerAllowance;
    watch.owedSlave = slave;
}

// The request already in the buffer: sent on a drained queue, then the delay and one read.
// False when the read call failed.
bool Exchange(LinkState& state, std::uint32_t delayMs)
{
    SerialPort& port = *state.port;
    state.requestLength = kRequestSize;
    static_cast<void>(port.WaitUntilSent());
    // Bytes that arrived since the last read are dropped before the request goes out, so that
    // they can never end this request's read early.
    static_cast<void>(port.DiscardReceived());
    static_cast<void>(port.Write(std::span<const std::uint8_t>(state.request)));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const std::optional<std::size_t> received = port.Read(std::span<std::uint8_t>(state.response));
    state.responseLength = std::min(received.value_or(0), state.response.size());
    return received.has_value();
}

// What fnLastOutcome tells of this transaction.
int OutcomeOf(bool readDone, std::size_t received, AnswerVerdict verdict)
{
    if (!readDone) {
        return KELVO_OUTCOME_PORT_GONE;
    }
    switch (verdict) {
    case AnswerVerdict::Accepted: return KELVO_OUTCOME_ANSWERED;
    case AnswerVerdict::Exception: return KELVO_OUTCOME_EXCEPTION;
    default: return received == 0 ? KELVO_OUTCOME_NO_ANSWER : KELVO_OUTCOME_DAMAGED;
    }
}

// A device exception: the device's error is shown on the calling thread; the exchange counts as
// done.
void ShowException(const LinkState& state, const AnswerCheck& check)
{
    ShowLinkMessage(state.owner, ExceptionText(check.function, check.exceptionCode),
                    kCaptionDeviceError, KELVO_MB_ICONWARNING);
}

// One transaction of either service; `check` judges the answer.
template <class Check>
AnswerCheck Transact(LinkState& state, int slaveAddress, std::uint32_t delayMs, Check check)
{
    const std::uint8_t slave = SlaveByte(slaveAddress);
    const bool lineClear = ClearLine(state);
    const bool readDone = Exchange(state, delayMs);
    AnswerCheck verdict;
    if (readDone && lineClear) {
        verdict = check(Answer(state), slave);
    }
    NoteOutcome(state, slave, verdict.Completed(), Clock::now());
    state.lastOutcome = OutcomeOf(readDone, state.responseLength, verdict.verdict);
    return verdict;
}

} // namespace

int ReadHoldingRegister(LinkState& state, int slaveAddress, int registerAddress,
                        std::uint16_t* value)
{
    if (state.port == nullptr) {
        state.lastOutcome = KELVO_OUTCOME_NONE;
        return 0;
    }
    BuildReadRequest(state.request, slaveAddress, registerAddress);
    const AnswerCheck check = Transact(state, slaveAddress, state.readDelayMs, &CheckReadAnswer);
    if (check.verdict == AnswerVerdict::Exception) {
        ShowException(state, check);
    } else if (check.verdict == AnswerVerdict::Accepted && value != nullptr) {
        *value = check.value;
    }
    return check.Completed() ? 1 : 0;
}

int WriteSingleRegister(LinkState& state, int slaveAddress, int registerAddress, int value)
{
    if (state.port == nullptr) {
        state.lastOutcome = KELVO_OUTCOME_NONE;
        return 0;
    }
    BuildWriteRequest(state.request, slaveAddress, registerAddress, value);
    const AnswerCheck check = Transact(state, slaveAddress, state.writeDelayMs, &CheckWriteAnswer);
    if (check.verdict == AnswerVerdict::Exception) {
        ShowException(state, check);
    }
    return check.Completed() ? 1 : 0;
}

} // namespace kelvo::link
