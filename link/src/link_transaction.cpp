// The two transactions: how an answer is read off a real line, and the rules that keep a late
// answer or an echo from being taken for an answer.
//
// Reading an answer. A USB-RS485 adapter hands received bytes to the host in bursts (the common
// chips when their latency timer expires, 16 ms at the driver's default), so a pause inside an
// answer that is not yet complete is no end of frame. The slave, the function and a read
// answer's byte count tell how long the answer will be (ProgressOf). While the bytes that
// arrived may still become an answer, a pause of up to kLongestPauseInAnswer is waited out; once
// they are whole, or can never become a valid answer, the end-of-frame silence of the line (3.5
// characters, at least 1 ms) ends the read, so an over-long answer is still seen whole and
// refused. The read window (261 ms from the start of the read) bounds everything.
//
// Echoing lines. Half-duplex adapters and RS-485 boards without echo suppression return every
// request before its answer. A read answer can never begin with an exact copy of its request, so
// a read that finds one has found an echoing line; from then on the copy in front of every answer
// on that open port is the echo and is dropped. A write answer is itself a copy of the request,
// so on an echoing line a write is confirmed only by a second copy after the echo. A write made
// while the line is not yet known (before any read brought an answer or a silence) that brings a
// single copy cannot be told from its echo alone: the link then reads the same register once
// (a probe, whose answer is used for nothing else) to learn whether the line echoes, and the
// write is confirmed only when it does not.
//
// The turnaround byte. Many RS-485 transceivers put a 0x00 on the line as the bus changes hands:
// the adapter's as it stops sending, in front of the answer, and the relay's as it stops, after
// it. Bus address 0 never answers, so 0x00 bytes in front of an expected answer, and in front of
// the echo (where the turnaround byte behind the last answer arrived after its read), are dropped
// before anything else judges the answer; and an answer that is whole, with a valid CRC, and
// followed only by 0x00 bytes is taken, since such a tail cannot hide another answer. Any other
// byte after an answer still refuses it.
//
// Late answers. A Modbus RTU answer does not say which register it answers: a relay (or a radio
// link, a busy converter) that answers after the read window has closed puts a valid-looking
// answer into the window of a later request, and the value of one register would be shown, and
// evaluated, as another's. So an answer of a slave is taken only when no earlier request to the
// same slave can still be answered:
//
// - A transaction that ends without a completed answer leaves its answer owed, until
//   kLateAnswerAllowance after its read window has closed.
// - Before the next request to that slave the line is listened to until then, and whatever
//   arrives is dropped. The listen ends early when the one owed answer has arrived whole (right
//   slave, right CRC): a relay answers each request once, so nothing else can come.
// - A listen that heard nothing at all means the slave is not answering. The next requests to it
//   then go out without listening, since there is nothing to hear, but an answer of such a slave
//   is never taken: the first bytes that arrive end the silence, the transaction fails, and the
//   line is listened to before the next request to it.
// - Another slave's late answer can never be taken for this slave's (its address differs), so
//   one slave that does not answer costs the others on the line nothing.
//
// Costs: a healthy line pays nothing. A late, lost or broken answer costs one listen of up to
// kLateAnswerAllowance before the next request to the same slave; a slave that answers nothing
// costs one listen when it falls silent, and no more after. What it cannot tell apart: an answer
// that comes more than kLateAnswerAllowance after its window, while the slave is thought silent
// or after the line has been listened to, is taken for the request whose window it lands in. A
// user whose relay answers late lengthens the read delay in the settings: the delay runs from the
// request, and an answer that arrives during it is read at once.
#include "link_transaction.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <utility>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "message_output.h"
#include "modbus_crc.h"

namespace kelvo::link {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::span<const std::uint8_t>;

// How long after its read window an answer is still expected. Four times the longest read window
// of the default delays, and more than the slowest converters and radio links add.
constexpr auto kLateAnswerAllowance = std::chrono::milliseconds(1000);

// The longest pause tolerated inside an answer that is not yet complete. The common USB chips
// hold received bytes for their latency timer, 16 ms at the driver's default; others hold them
// for up to 32 or 40 ms, and Ethernet and radio converters pack bytes for longer. 100 ms covers
// all of these with room for a loaded USB bus, and costs time only when an answer never
// completes, which a failed read pays for with a listen of up to a second anyway.
constexpr auto kLongestPauseInAnswer = std::chrono::milliseconds(100);

Bytes Received(const LinkState& state)
{
    return Bytes(state.response).first(state.responseLength);
}

// Whether the bytes begin with an exact copy of the request in the buffer.
bool BeginsWithRequest(Bytes bytes, const LinkState& state)
{
    return bytes.size() >= kRequestSize && std::equal(state.request.begin(), state.request.end(), bytes.begin());
}

// Whether the bytes are as much of the request's copy as has arrived.
bool PartOfRequest(Bytes bytes, const LinkState& state)
{
    return bytes.size() < kRequestSize && std::equal(bytes.begin(), bytes.end(), state.request.begin());
}

// A frame of the owed slave with a matching CRC: an answer, whatever it answers.
bool WholeFrame(Bytes bytes, std::uint8_t slave)
{
    if (bytes.size() < kMinimumAnswerSize || bytes[kOffsetSlave] != slave) {
        return false;
    }
    const std::size_t body = bytes.size() - kCrcSize;
    const std::uint16_t crc = ModbusCrc(bytes.first(body));
    return bytes[body] == (crc & 0xFFu) && bytes[body + 1] == (crc >> 8);
}

// The bytes from the first that is not a turnaround byte on. A request to bus address 0 is
// answered by nobody, so its bytes are left as they are.
Bytes AfterTurnaround(Bytes bytes, std::uint8_t slave)
{
    if (slave == 0) {
        return bytes;
    }
    const auto first = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte != 0x00; });
    return bytes.subspan(static_cast<std::size_t>(first - bytes.begin()));
}

// The check of an answer with its turnaround bytes: those in front are dropped, and 0x00 bytes
// behind a whole answer with a valid CRC let it pass. The longest such answer is the one taken,
// so that an answer whose CRC ends in 0x00 keeps it.
template <class Check>
AnswerCheck CheckWithTurnaround(Check check, Bytes bytes, std::uint8_t slave)
{
    if (slave == 0) {
        return check(bytes, slave);
    }
    const Bytes answer = AfterTurnaround(bytes, slave);
    AnswerCheck verdict = check(answer, slave);
    for (std::size_t length = answer.size(); !verdict.Completed() && length > 0 && answer[length - 1] == 0x00;
         --length) {
        const AnswerCheck shorter = check(answer.first(length - 1), slave);
        if (shorter.Completed()) {
            verdict = shorter;
        }
    }
    return verdict;
}

// Drops what arrives until the slave's owed answer is past due, or has come whole. True when
// anything at all was heard.
bool ListenOut(LinkState& state, std::uint8_t slave)
{
    SerialPort& port = *state.port;
    const SlaveWatch& watch = state.watch[slave];
    bool heard = false;
    std::size_t count = 0; // an owed answer may come in bursts too
    while (port.WaitForInput(watch.quietBy) == InputWait::Arrived) {
        if (count == state.response.size()) {
            count = 0;
        }
        const std::optional<std::size_t> got = port.ReadReceived(std::span(state.response).subspan(count));
        if (!got || *got == 0) {
            port.SleepUntil(watch.quietBy);
            break;
        }
        count += *got;
        heard = true;
        if (!watch.severalOwed && WholeFrame(Bytes(state.response).first(count), slave)) {
            break;
        }
    }
    return heard;
}

// Before a request: true when no earlier request to the slave can be answered in this one's
// window.
bool ClearLine(LinkState& state, std::uint8_t slave)
{
    SlaveWatch& watch = state.watch[slave];
    if (!watch.answerOwed || state.port->Nature().answersNamed) {
        return true; // a port that passes on only the request's own answer needs no listening
    }
    if (watch.silent) {
        watch.severalOwed = true;
        return false;
    }
    const bool heard = ListenOut(state, slave);
    watch = SlaveWatch{};
    watch.silent = !heard;
    return true;
}

// After the read: a transaction without a completed answer leaves its answer owed.
void NoteOutcome(LinkState& state, std::uint8_t slave, bool completed, bool heard, Clock::time_point windowEnd)
{
    SlaveWatch& watch = state.watch[slave];
    if (heard) {
        watch.silent = false;
    }
    if (completed) {
        watch = SlaveWatch{};
        return;
    }
    if (watch.answerOwed) {
        watch.severalOwed = true; // an answer was owed already, and another is now
    }
    watch.answerOwed = true;
    watch.quietBy = std::max(watch.quietBy, windowEnd + kLateAnswerAllowance);
}

// The bytes in front that are the echo of the request, once the read is over; learns that the
// line echoes where that is certain. `loneCopy`: a write on a line not yet known brought one
// copy of its request and nothing else.
std::size_t EchoInFront(LinkState& state, Bytes bytes, std::uint8_t function, std::uint8_t slave, bool& loneCopy)
{
    loneCopy = false;
    if (!BeginsWithRequest(bytes, state)) {
        return 0;
    }
    if (function == kFunctionReadHoldingRegisters) {
        state.echo = LineEcho::Present; // no read answer begins with its request
        return kRequestSize;
    }
    switch (state.echo) {
    case LineEcho::Present: return kRequestSize;
    case LineEcho::Absent: return 0;
    case LineEcho::Unknown: break;
    }
    const Bytes rest = bytes.subspan(kRequestSize);
    if (AfterTurnaround(rest, slave).empty()) {
        loneCopy = true;
        return 0;
    }
    if (CheckWithTurnaround(&CheckWriteAnswer, rest, slave).Completed()) {
        state.echo = LineEcho::Present; // the echo, then the answer
        return kRequestSize;
    }
    return 0;
}

// How long the read waits for more, given what has arrived so far.
Clock::time_point NextDeadline(const LinkState& state, Bytes bytes, std::uint8_t function, std::uint8_t slave,
                               Clock::time_point lastByte, Clock::time_point windowEnd)
{
    bytes = AfterTurnaround(bytes, slave); // the turnaround byte of the answer before may come late
    Bytes answer = bytes;
    const bool mayBeEcho = !(function == kFunctionWriteSingleRegister && state.echo == LineEcho::Absent);
    if (mayBeEcho && PartOfRequest(bytes, state)) {
        return bytes.empty() ? windowEnd : lastByte + kLongestPauseInAnswer; // the echo under way
    }
    if (mayBeEcho && BeginsWithRequest(bytes, state)) {
        answer = AfterTurnaround(bytes.subspan(kRequestSize), slave);
        if (answer.empty() && function == kFunctionWriteSingleRegister && state.echo == LineEcho::Unknown) {
            return lastByte + kLongestPauseInAnswer; // the answer, or the echo with the answer to come
        }
    }
    if (answer.empty()) {
        return windowEnd;
    }
    if (ProgressOf(answer, slave, function) == AnswerProgress::Incomplete) {
        // A stream carries no character timing: a serial server's packing timer, a TCP
        // retransmission or a busy server can hold the rest of an answer far longer than any
        // converter does, so there only the read window bounds it.
        if (!state.port->Nature().characterTiming) {
            return windowEnd;
        }
        return lastByte + kLongestPauseInAnswer;
    }
    return lastByte + state.timeouts.readQuietGap;
}

// The earliest moment the answer under way can be whole: its bytes still due, one character
// apart, the first of them possibly already on the wire. Waking before then would only find
// part of it, so a read that knows its answer's length sleeps until then instead of waking for
// every byte. Nothing when the bytes do not tell (none yet, or still possibly the echo).
std::optional<Clock::time_point> EarliestWhole(const LinkState& state, Bytes bytes, std::uint8_t function,
                                               std::uint8_t slave, Clock::time_point lastByte)
{
    const auto character = state.timeouts.characterTime;
    // Any start of a read answer is also a start of its request: only a line known not to echo
    // tells the answer from its first byte on.
    const bool mayBeEcho = state.echo != LineEcho::Absent;
    if (character <= Clock::duration::zero() || (mayBeEcho && PartOfRequest(bytes, state))) {
        return std::nullopt;
    }
    const Bytes answer = mayBeEcho && BeginsWithRequest(bytes, state) ? bytes.subspan(kRequestSize) : bytes;
    // Bytes that arrive during the sleep are read at its end and timed then, a little later than
    // they came; so only the answers the library's own requests get are slept through (one
    // register, at most a write's eight bytes). A byte count that promises more marks a broken
    // answer, which is read byte by byte, its longest pause timed from its very last byte.
    const std::size_t due = BytesStillDue(answer, slave, function);
    if (due < 2 || answer.size() + due > kWriteAnswerSize) {
        return std::nullopt;
    }
    return lastByte + character * static_cast<long>(due - 1);
}

struct Reading {
    bool portFailed = false;
    bool requestSent = true; // false: the port took none of it (a network line that is down)
    Clock::time_point windowEnd{};
};

// The end of the read window of a read that starts at `from`.
Clock::time_point WindowEnd(const LinkState& state, Clock::time_point from)
{
    return from + state.timeouts.readConstant + state.timeouts.readPerByte * static_cast<long>(kResponseCapacity);
}

// A probe's answer must begin by this moment (from + its window); any other read's, within its
// read window.
Clock::time_point FirstByteBy(const LinkState& state, Clock::time_point from)
{
    if (state.readWindow) {
        return from + std::chrono::duration_cast<Clock::duration>(*state.readWindow);
    }
    return WindowEnd(state, from);
}

// Nothing of the answer has come: no byte, or the request's whole echo alone. Bytes that may be
// either the echo under way or the answer's start count as an answer begun.
bool NothingOfAnswer(const LinkState& state, Bytes bytes, std::uint8_t slave)
{
    bytes = AfterTurnaround(bytes, slave);
    return bytes.empty() ||
           (BeginsWithRequest(bytes, state) && AfterTurnaround(bytes.subspan(kRequestSize), slave).empty());
}

// One read of an answer into the response buffer; its window runs from `from`. `firstWait`: the
// outcome of a wait for the first byte already made.
Reading ReadAnswer(LinkState& state, std::uint8_t function, std::uint8_t slave, Clock::time_point from,
                   std::optional<InputWait> firstWait)
{
    SerialPort& port = *state.port;
    Reading reading;
    reading.windowEnd = WindowEnd(state, from);
    const Clock::time_point firstByteBy = FirstByteBy(state, from);
    const std::span<std::uint8_t> buffer(state.response);
    std::size_t count = 0;
    Clock::time_point lastByte{};
    while (count < buffer.size()) {
        Clock::time_point deadline = std::min(
            reading.windowEnd, NextDeadline(state, buffer.first(count), function, slave, lastByte, reading.windowEnd));
        if (NothingOfAnswer(state, buffer.first(count), slave)) {
            deadline = std::min(deadline, firstByteBy);
        }
        // Never past the deadline: what arrives meanwhile is still read before the read can end.
        if (const auto whole = EarliestWhole(state, buffer.first(count), function, slave, lastByte);
            whole && *whole < deadline && *whole > port.Now()) {
            port.SleepUntil(*whole);
        }
        const InputWait wait = firstWait ? *std::exchange(firstWait, std::nullopt) : port.WaitForInput(deadline);
        if (wait == InputWait::TimedOut) {
            break;
        }
        const std::optional<std::size_t> got =
            wait == InputWait::Arrived ? port.ReadReceived(buffer.subspan(count)) : std::nullopt;
        if (!got || *got == 0) {
            // The device reports an error: the window is waited out all the same.
            port.SleepUntil(reading.windowEnd);
            reading.portFailed = true;
            break;
        }
        count += std::min(*got, buffer.size() - count);
        lastByte = port.Now();
    }
    state.responseLength = count;
    if (NothingOfAnswer(state, buffer.first(count), slave)) {
        reading.windowEnd = std::min(reading.windowEnd, firstByteBy); // what the read waited for
    }
    return reading;
}

// The request already in the buffer: sent on a drained queue, then the delay and one read.
Reading Exchange(LinkState& state, std::uint32_t delayMs, std::uint8_t function, std::uint8_t slave)
{
    SerialPort& port = *state.port;
    state.requestLength = kRequestSize;
    static_cast<void>(port.WaitUntilSent());
    // Bytes that arrived since the last read are dropped before the request goes out, so that
    // they can never end this request's read early.
    if (state.readWindow) {
        // A probe tells whose late answer it drops: the first byte that is no turnaround byte.
        std::array<std::uint8_t, kResponseCapacity> waiting{};
        const std::optional<std::size_t> got = port.ReadReceived(waiting);
        const Bytes dropped = AfterTurnaround(Bytes(waiting).first(got.value_or(0)), 1);
        if (!dropped.empty()) {
            state.lastStray = dropped.front();
        }
    }
    static_cast<void>(port.DiscardReceived());
    const bool sent = port.Write(std::span<const std::uint8_t>(state.request));
    const Clock::time_point written = port.Now();
    const Clock::time_point delayEnd = written + std::chrono::milliseconds(delayMs);
    // On a slow line the request is still going out when the delay ends, and on a line known not
    // to echo nothing can come before its answer's first byte, one character after the request's
    // last: waking at the end of the delay would only find nothing. There the delay and the wait
    // for the first byte are one wait. A byte that comes sooner all the same ends it early, and
    // is still read only once the delay is over, as after a plain sleep through the delay.
    const auto character = state.timeouts.characterTime;
    const bool quietThroughDelay = state.echo == LineEcho::Absent && character > Clock::duration::zero() &&
                                   written + character * static_cast<long>(kRequestSize + 1) > delayEnd;
    Clock::time_point readFrom{};
    std::optional<InputWait> firstWait;
    if (quietThroughDelay) {
        readFrom = delayEnd;
        firstWait = port.WaitForInput(FirstByteBy(state, readFrom));
        port.SleepUntil(delayEnd);
    } else {
        port.SleepUntil(delayEnd);
        readFrom = port.Now();
    }
    Reading reading = ReadAnswer(state, function, slave, readFrom, firstWait);
    reading.requestSent = sent;
    return reading;
}

// What fnLastOutcome tells of a transaction.
int OutcomeOf(bool portFailed, std::size_t answerBytes, AnswerVerdict verdict)
{
    if (portFailed) {
        return KELVO_OUTCOME_PORT_GONE;
    }
    switch (verdict) {
    case AnswerVerdict::Accepted: return KELVO_OUTCOME_ANSWERED;
    case AnswerVerdict::Exception: return KELVO_OUTCOME_EXCEPTION;
    default: return answerBytes == 0 ? KELVO_OUTCOME_NO_ANSWER : KELVO_OUTCOME_DAMAGED;
    }
}

struct Transaction {
    AnswerCheck check;
    bool portFailed = false;
    std::size_t answerBytes = 0; // received after the echo
    bool loneCopy = false;
    Clock::time_point windowEnd{};
};

// One transaction of either service on the request in the buffer; `check` judges the answer.
template <class Check>
Transaction Transact(LinkState& state, std::uint8_t slave, std::uint32_t delayMs, std::uint8_t function, Check check)
{
    Transaction done;
    const bool lineClear = ClearLine(state, slave);
    const Reading reading = Exchange(state, delayMs, function, slave);
    done.portFailed = reading.portFailed;
    done.windowEnd = reading.windowEnd;
    const Bytes received = AfterTurnaround(Received(state), slave);
    const std::size_t echo = EchoInFront(state, received, function, slave, done.loneCopy);
    const Bytes answer = received.subspan(echo);
    done.answerBytes = AfterTurnaround(answer, slave).size();
    if (!reading.portFailed && lineClear) {
        done.check = CheckWithTurnaround(check, answer, slave);
    }
    if (state.echo == LineEcho::Unknown && !reading.portFailed &&
        (received.empty() || (done.check.Completed() && !done.loneCopy))) {
        state.echo = LineEcho::Absent; // an echoing line would have returned the request
    }
    if (reading.requestSent) { // a request that never went out is owed no answer
        NoteOutcome(state, slave, done.check.Completed(), done.answerBytes > 0, reading.windowEnd);
    }
    return done;
}

// A write that brought one copy of its request on a line not yet known: reads the same register
// once to learn whether the line echoes. True when it does, so that the copy was the echo.
bool CopyWasEcho(LinkState& state, int slaveAddress, int registerAddress)
{
    const std::uint8_t slave = SlaveByte(slaveAddress);
    BuildReadRequest(state.request, slaveAddress, registerAddress);
    const Reading reading = Exchange(state, state.readDelayMs, kFunctionReadHoldingRegisters, slave);
    const Bytes received = AfterTurnaround(Received(state), slave);
    const bool echoes = BeginsWithRequest(received, state);
    const Bytes answer = received.subspan(echoes ? kRequestSize : 0);
    if (!reading.portFailed) {
        state.echo = echoes ? LineEcho::Present : LineEcho::Absent;
    }
    if (!CheckWithTurnaround(&CheckReadAnswer, answer, slave).Completed()) {
        // the probe's answer may come late
        NoteOutcome(state, slave, false, !AfterTurnaround(answer, slave).empty(), reading.windowEnd);
    }
    return echoes || reading.portFailed;
}

// For the length of a transaction its sleeps and waits wake on time: Linux lets a thread's timers
// fire up to 50 us late by default, which on every delay and end-of-frame silence adds up to a
// few per cent of a fast exchange. The caller's own setting is given back. A thread that keeps
// its timers exact for good (the program's poll worker) pays one system call per exchange here,
// not three.
class ExactTimers {
public:
#if defined(__linux__)
    ExactTimers() : previous_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0))
    {
        if (previous_ != 1) {
            prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
        }
    }
    ~ExactTimers()
    {
        if (previous_ > 1) {
            prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_), 0, 0, 0);
        }
    }

private:
    int previous_;
#endif
};

// A device exception: the device's error is shown on the calling thread; the exchange counts as
// done.
void ShowException(const LinkState& state, const AnswerCheck& check)
{
    ShowLinkMessage(state.owner, ExceptionText(check.function, check.exceptionCode),
                    kCaptionDeviceError, KELVO_MB_ICONWARNING);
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
    const ExactTimers exactTimers;
    const Transaction done = Transact(state, SlaveByte(slaveAddress), state.readDelayMs,
                                      kFunctionReadHoldingRegisters, &CheckReadAnswer);
    state.lastOutcome = OutcomeOf(done.portFailed, done.answerBytes, done.check.verdict);
    state.lastException = done.check.verdict == AnswerVerdict::Exception ? done.check.exceptionCode : 0;
    if (done.check.verdict == AnswerVerdict::Exception) {
        ShowException(state, done.check);
    } else if (done.check.verdict == AnswerVerdict::Accepted && value != nullptr) {
        *value = done.check.value;
    }
    return done.check.Completed() ? 1 : 0;
}

int WriteSingleRegister(LinkState& state, int slaveAddress, int registerAddress, int value)
{
    if (state.port == nullptr) {
        state.lastOutcome = KELVO_OUTCOME_NONE;
        return 0;
    }
    const std::uint8_t slave = SlaveByte(slaveAddress);
    BuildWriteRequest(state.request, slaveAddress, registerAddress, value);
    const ExactTimers exactTimers;
    Transaction done = Transact(state, slave, state.writeDelayMs, kFunctionWriteSingleRegister, &CheckWriteAnswer);
    if (done.loneCopy && done.check.Completed() && CopyWasEcho(state, slaveAddress, registerAddress)) {
        // The echo alone: the relay did not answer, and its answer may still come.
        done.check = AnswerCheck{};
        done.answerBytes = 0;
        NoteOutcome(state, slave, false, false, done.windowEnd);
    }
    state.lastOutcome = OutcomeOf(done.portFailed, done.answerBytes, done.check.verdict);
    state.lastException = done.check.verdict == AnswerVerdict::Exception ? done.check.exceptionCode : 0;
    if (done.check.verdict == AnswerVerdict::Exception) {
        ShowException(state, done.check);
    }
    return done.check.Completed() ? 1 : 0;
}

int ProbeHoldingRegister(LinkState& state, int slaveAddress, int registerAddress, int windowMs,
                         std::uint16_t* value)
{
    state.lastException = 0;
    state.lastStray = -1;
    if (state.port == nullptr) {
        state.lastOutcome = KELVO_OUTCOME_NONE;
        return state.lastOutcome;
    }
    BuildReadRequest(state.request, slaveAddress, registerAddress);
    const ExactTimers exactTimers;
    // No delay: the read starts as the request is handed over, and the answer's first byte must
    // come within the request's own time on the wire and then the caller's window. An answer
    // that has begun is read by every rule of a read, within the read window as always.
    state.readWindow = state.timeouts.characterTime * static_cast<long>(kRequestSize) +
                       std::chrono::milliseconds(std::max(windowMs, 0));
    const Transaction done =
        Transact(state, SlaveByte(slaveAddress), 0, kFunctionReadHoldingRegisters, &CheckReadAnswer);
    state.readWindow.reset();
    state.lastOutcome = OutcomeOf(done.portFailed, done.answerBytes, done.check.verdict);
    if (state.lastOutcome == KELVO_OUTCOME_DAMAGED) {
        // Bytes in the read that were no answer: past the echo, whose frame they begin.
        Bytes received = AfterTurnaround(Received(state), SlaveByte(slaveAddress));
        if (BeginsWithRequest(received, state)) {
            received = AfterTurnaround(received.subspan(kRequestSize), SlaveByte(slaveAddress));
        }
        if (!received.empty() && received.front() != SlaveByte(slaveAddress)) {
            state.lastStray = received.front();
        }
    }
    if (done.check.verdict == AnswerVerdict::Exception) {
        state.lastException = done.check.exceptionCode; // told, never shown
    } else if (done.check.verdict == AnswerVerdict::Accepted && value != nullptr) {
        *value = done.check.value;
    }
    return state.lastOutcome;
}

} // namespace kelvo::link
