#include "line_emulator.h"

#include <poll.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "master_line.h"
#include "port_line.h"
#include "rtu_frame.h"

namespace kelvo::sim {

namespace {

using Clock = std::chrono::steady_clock;

// The last stretch before a byte is due is slept with clock_nanosleep on an absolute deadline,
// which poll's timeout cannot hit as closely.
constexpr auto kSleepWindow = std::chrono::milliseconds(1);

// What a receiver reads when an RS-485 transceiver turns around: a start bit and nothing after.
constexpr std::uint8_t kTurnaroundByte = 0x00;

// XORed into the byte a corrupted answer gets wrong.
constexpr std::uint8_t kCorruptionMask = 0x5A;

// steady_clock is CLOCK_MONOTONIC on Linux, so its time points are absolute deadlines there.
void SleepUntil(Clock::time_point deadline)
{
    const auto sinceEpoch = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    const timespec when{static_cast<time_t>(seconds.count()),
                        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count())};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

timespec ToTimespec(Clock::duration span)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(span, Clock::duration::zero()));
    return {static_cast<time_t>(ns.count() / 1'000'000'000), static_cast<long>(ns.count() % 1'000'000'000)};
}

std::uint8_t OtherSlave(std::uint8_t slave)
{
    const std::uint8_t other = static_cast<std::uint8_t>(slave + 1);
    return other == 0 ? 1 : other;
}

} // namespace

LineEmulator::LineEmulator(const LineEmulatorConfig& config, ModbusDevice& device, FaultPlan& faults, RequestLog& log)
    : config_(config), device_(device), faults_(faults), log_(log),
      relayCharacterTime_(std::chrono::duration_cast<Clock::duration>(CharacterTime(config.relayLine))),
      relayUart_(UartOf(config.relayLine)),
      adapter_(std::chrono::duration_cast<Clock::duration>(config.adapterLatency),
               std::chrono::duration_cast<Clock::duration>(config.adapterPhase))
{
}

void LineEmulator::Run()
{
    // A byte is due at its time to the microsecond: without this, Linux may let each timed wait
    // of this thread end up to 50 us late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    for (;;) {
        if (!WaitForEvents(NextDeadline())) return;
        const Clock::time_point now = Clock::now();
        ReadPort(now);
        ReadDevice();
        if (incoming_ && incoming_->End() <= now) {
            Hear(*incoming_);
            TurnAround(*incoming_);
            complete_.push_back(std::move(*incoming_));
            incoming_.reset();
        }
        CollectAnswer(now);
        HandToDevice(now);
        ReleaseAnswers(now);
        Deliver(now);
    }
}

bool LineEmulator::WaitForEvents(std::optional<Clock::time_point> deadline)
{
    pollfd fds[] = {{config_.stopFd, POLLIN, 0},
                    {config_.portMaster, POLLIN, 0},
                    {config_.deviceMaster, POLLIN, 0},
                    {device_.ResultFd(), POLLIN, 0}};
    timespec timeout{};
    timespec* limit = nullptr;
    if (deadline) {
        const Clock::duration left = *deadline - Clock::now();
        if (left <= kSleepWindow) {
            SleepUntil(*deadline);
        } else {
            timeout = ToTimespec(left - kSleepWindow);
        }
        limit = &timeout;
    }
    if (ppoll(fds, std::size(fds), limit, nullptr) < 0 && errno != EINTR) return false;
    return fds[0].revents == 0;
}

std::optional<Clock::time_point> LineEmulator::NextDeadline() const
{
    std::optional<Clock::time_point> next;
    if (incoming_) next = incoming_->End();
    for (const std::optional<Clock::time_point> other :
         {outgoing_.empty() ? std::nullopt : std::optional(outgoing_.begin()->first), adapter_.NextHandOver(),
          answers_.empty() ? std::nullopt : std::optional(answers_.begin()->first)}) {
        if (other && (!next || *other < *next)) next = other;
    }
    return next;
}

void LineEmulator::ReadPort(Clock::time_point now)
{
    std::uint8_t buffer[kMaxFrameLength];
    for (;;) {
        const ssize_t got = read(config_.portMaster, buffer, sizeof buffer);
        if (got <= 0) return;
        if (!incoming_) {
            // The bytes cross the wire at whatever settings the master sent them with; a frame
            // keeps the settings of its first byte.
            Frame frame;
            frame.start = now;
            frame.master = MasterSettings(portBytes_);
            const UartSettings& timing = frame.master.baud > 0 ? frame.master : relayUart_;
            frame.characterTime = std::chrono::duration_cast<Clock::duration>(CharacterTime(timing));
            incoming_ = std::move(frame);
        }
        portBytes_ += static_cast<std::uint64_t>(got);
        const std::size_t room = kMaxFrameLength - std::min(kMaxFrameLength, incoming_->bytes.size());
        const std::size_t taken = std::min(room, static_cast<std::size_t>(got));
        if (config_.echo) {
            // The adapter hears its own transmitter: each byte is back once it has crossed.
            for (std::size_t i = 0; i < taken; ++i) {
                const long position = static_cast<long>(incoming_->bytes.size() + i + 1);
                outgoing_.emplace(incoming_->start + incoming_->characterTime * position, buffer[i]);
            }
        }
        incoming_->bytes.insert(incoming_->bytes.end(), buffer, buffer + taken);
    }
}

UartSettings LineEmulator::MasterSettings(std::uint64_t byte) const
{
    if (config_.masterLine) return config_.masterLine->At(byte);
    const std::optional<PortLine> port = ReadPortLine(config_.portSlave);
    return port ? port->Uart(config_.relayLine) : relayUart_;
}

// What the relay's UART makes of the request. A port at a speed no table knows sends what no
// relay can make out.
void LineEmulator::Hear(Frame& frame) const
{
    if (frame.master.baud <= 0) return;
    const std::vector<SentCharacter> sent = BackToBack(frame.bytes, frame.master);
    for (const ReceivedCharacter& character : CrossLine(sent, frame.master, relayUart_)) {
        frame.heard.push_back(character.byte);
        if (character.Damaged()) ++frame.characterErrors;
    }
}

void LineEmulator::ReadDevice()
{
    std::uint8_t buffer[kMaxFrameLength];
    for (;;) {
        const ssize_t got = read(config_.deviceMaster, buffer, sizeof buffer);
        if (got <= 0) return;
        deviceOutput_.insert(deviceOutput_.end(), buffer, buffer + got);
    }
}

// One request at a time is with the device, so each answer belongs to the request before it.
void LineEmulator::HandToDevice(Clock::time_point now)
{
    while (!atDevice_ && !complete_.empty()) {
        Frame frame = std::move(complete_.front());
        complete_.pop_front();
        if (frame.heard.empty() || frame.characterErrors > 0) {
            // A frame with a damaged character is dropped whole, as Modbus RTU has it.
            log_.Add(RecordOf(frame, Outcome::NotUnderstood));
        } else if (faults_.Silent()) {
            log_.Add(RecordOf(frame, Outcome::Silenced));
        } else if (!Serves(frame.heard[kSlaveOffset])) {
            // Settled here, not by libmodbus: having ignored a request for another slave, it
            // takes the next frame for that slave's answer and ignores it too, and on this line
            // no other slave answers.
            log_.Add(RecordOf(frame, Outcome::Ignored));
        } else {
            device_.ExpectSlave(frame.heard[kSlaveOffset]);
            [[maybe_unused]] const auto written = write(config_.deviceMaster, frame.heard.data(), frame.heard.size());
            handedAt_ = now;
            atDevice_ = std::move(frame);
        }
    }
}

bool LineEmulator::Serves(std::uint8_t address) const
{
    return address == config_.slaveAddress
        || std::find(config_.otherAddresses.begin(), config_.otherAddresses.end(), address)
        != config_.otherAddresses.end();
}

void LineEmulator::CollectAnswer(Clock::time_point now)
{
    if (!atDevice_) return;
    if (!result_) result_ = device_.TakeResult();
    if (!result_) return;
    // The device reports as soon as it has written; its bytes may still be on their way.
    if (deviceOutput_.size() < result_->answerLength) return;

    RequestRecord record = RecordOf(*atDevice_, Outcome::NotUnderstood);
    if (result_->kind == DeviceResult::Kind::Ignored) record.outcome = Outcome::Ignored;
    if (result_->kind == DeviceResult::Kind::Answered) {
        record.outcome = Outcome::Answered;
        record.exceptionCode = result_->exceptionCode;
        record.answerValue = result_->value;
        record.fault = faults_.TakeNext();
        std::vector<std::uint8_t> answer(deviceOutput_.begin(), deviceOutput_.begin() + static_cast<long>(result_->answerLength));
        Schedule(std::move(answer), std::max(now, handedAt_ + config_.turnaround), record.fault);
    }
    deviceOutput_.clear();
    result_.reset();
    atDevice_.reset();
    log_.Add(std::move(record));
}

void LineEmulator::Schedule(std::vector<std::uint8_t> answer, Clock::time_point start, std::optional<AnswerFault> fault)
{
    const FaultTiming timing = faults_.Timing();
    std::size_t pauseAt = answer.size();
    Clock::duration pause{};
    if (fault) {
        switch (*fault) {
        case AnswerFault::Lose:
            return;
        case AnswerFault::CorruptByte:
            if (answer.size() > kCrcLength) answer[answer.size() - kCrcLength - 1] ^= kCorruptionMask;
            break;
        case AnswerFault::WrongSlave:
            answer[kSlaveOffset] = OtherSlave(config_.slaveAddress);
            RestampCrc(answer);
            break;
        case AnswerFault::Late:
            start += timing.lateDelay;
            break;
        case AnswerFault::Split:
            pauseAt = answer.size() / 2;
            pause = timing.splitPause;
            break;
        }
    }
    // The relay's transceiver lets go of the bus after its answer.
    if (config_.turnaroundByte == TurnaroundByte::After) answer.push_back(kTurnaroundByte);
    const Clock::duration length = relayCharacterTime_ * static_cast<long>(answer.size()) + pause;
    start = FreeSlot(start, length);
    Answer scheduled{start, {}, std::chrono::duration_cast<std::chrono::nanoseconds>(relayCharacterTime_ * static_cast<long>(pauseAt))};
    for (std::size_t i = 0; i < answer.size(); ++i) {
        const Clock::duration at = relayCharacterTime_ * static_cast<long>(i) + (i >= pauseAt ? pause : Clock::duration{});
        scheduled.sent.push_back({answer[i], std::chrono::duration_cast<std::chrono::nanoseconds>(at)});
    }
    answers_.emplace(start, std::move(scheduled));
    busy_.push_back({start, start + length});
}

// An answer leaves at the relay's settings and reaches the program as the master's UART makes it
// out at the settings of the moment it starts (a master that has changed them since its request,
// as a scan does after a time-out, gets a late answer as garbage). A byte is there once the
// receiver has taken its whole character.
void LineEmulator::ReleaseAnswers(Clock::time_point now)
{
    while (!answers_.empty() && answers_.begin()->first <= now) {
        const Answer answer = std::move(answers_.begin()->second);
        answers_.erase(answers_.begin());
        const UartSettings master = MasterSettings(portBytes_);
        if (master.baud <= 0) continue;
        const std::vector<ReceivedCharacter> received = CrossLine(answer.sent, relayUart_, master);
        const auto partOf = [&](const ReceivedCharacter& c) { return c.start < answer.secondPartFrom ? 0 : 1; };
        std::chrono::nanoseconds partEnd[2]{};
        for (const ReceivedCharacter& c : received) partEnd[partOf(c)] = std::max(partEnd[partOf(c)], c.end);
        for (const ReceivedCharacter& c : received) {
            const std::chrono::nanoseconds due = config_.wholeAnswers ? partEnd[partOf(c)] : c.end;
            outgoing_.emplace(answer.start + std::chrono::duration_cast<Clock::duration>(due), c.byte);
        }
    }
}

// The adapter's transceiver turns from sending to receiving once the request is out, and its
// receiver reads the line's swing as one byte. It takes the line for a character, so an answer
// the relay starts at once comes after it.
void LineEmulator::TurnAround(const Frame& request)
{
    if (config_.turnaroundByte != TurnaroundByte::Before) return;
    const Clock::time_point end = request.End() + relayCharacterTime_;
    outgoing_.emplace(end, kTurnaroundByte);
    busy_.push_back({request.End(), end});
}

// The relay has one transmitter: an answer that would overlap one already on its way waits.
Clock::time_point LineEmulator::FreeSlot(Clock::time_point start, Clock::duration length) const
{
    bool moved = true;
    while (moved) {
        moved = false;
        for (const Transmission& other : busy_) {
            if (start < other.end && other.start < start + length) {
                start = other.end;
                moved = true;
            }
        }
    }
    return start;
}

void LineEmulator::Deliver(Clock::time_point now)
{
    // Written in one piece, so that a reader never sees two hand-overs of one moment apart.
    std::vector<std::uint8_t> due;
    auto first = outgoing_.begin();
    auto last = outgoing_.upper_bound(now);
    for (auto it = first; it != last; ++it) adapter_.Receive(it->first, it->second, due);
    outgoing_.erase(first, last);
    adapter_.Tick(now, due);
    if (!due.empty()) {
        [[maybe_unused]] const auto written = write(config_.portMaster, due.data(), due.size());
    }
    std::erase_if(busy_, [now](const Transmission& t) { return t.end <= now; });
}

RequestRecord LineEmulator::RecordOf(const Frame& frame, Outcome outcome) const
{
    RequestRecord record;
    record.time = frame.start;
    record.bytes = frame.bytes;
    if (frame.bytes.size() > kFunctionOffset) {
        record.slave = frame.bytes[kSlaveOffset];
        record.function = frame.bytes[kFunctionOffset];
    }
    record.reg = Field16(frame.bytes, kRegisterOffset);
    record.word = Field16(frame.bytes, kWordOffset);
    record.outcome = outcome;
    record.heard = frame.heard;
    record.characterErrors = frame.characterErrors;
    return record;
}

} // namespace kelvo::sim
