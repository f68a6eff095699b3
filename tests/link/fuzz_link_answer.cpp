// libFuzzer target: arbitrary answer bytes into the answer checks of both services, the
// exception text, and the whole transaction path behind fnFunction03 / fnFunction06 (a port
// that delivers the bytes). Nothing may crash, overrun, or store a value except from a valid
// answer (an answer with the 0x00 bytes of a transceiver's turnaround in front of it or behind it
// included).
//
// Input: byte 0 steers (bit 0: append a correct CRC so the later checks are reached; bit 1:
// slave 1 or byte 1 as slave), the rest is the answer.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KelvoLink.h"
#include "link_state.h"
#include "modbus_crc.h"
#include "modbus_frame.h"

namespace {

using namespace kelvo::link;

std::vector<std::uint8_t> currentAnswer;
int messagesShown = 0;

void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Delivers the whole answer after each request, at once, on a clock of its own (a real clock
// would spend the read windows in earnest).
class AnswerPort final : public SerialPort {
public:
    std::optional<SetupFailure> SetUp(const PortSetup&) override { return std::nullopt; }
    bool WaitUntilSent() override { return true; }
    bool DiscardReceived() override { return true; }
    bool Write(std::span<const std::uint8_t> bytes) override
    {
        unread_ = currentAnswer;
        return bytes.size() == kRequestSize;
    }
    std::optional<std::size_t> ReadReceived(std::span<std::uint8_t> buffer) override
    {
        const std::size_t count = std::min(unread_.size(), buffer.size());
        std::copy_n(unread_.begin(), count, buffer.begin());
        unread_.erase(unread_.begin(), unread_.begin() + static_cast<long>(count));
        return count;
    }
    InputWait WaitForInput(std::chrono::steady_clock::time_point deadline) override
    {
        if (!unread_.empty()) {
            return InputWait::Arrived;
        }
        now_ = std::max(now_, deadline);
        return InputWait::TimedOut;
    }
    std::chrono::steady_clock::time_point Now() const override { return now_; }
    void SleepUntil(std::chrono::steady_clock::time_point deadline) override { now_ = std::max(now_, deadline); }

private:
    std::vector<std::uint8_t> unread_;
    std::chrono::steady_clock::time_point now_{};
};

std::unique_ptr<SerialPort> OpenAnswerPort(const std::string&, int&)
{
    return std::make_unique<AnswerPort>();
}

void ShowMessage(KelvoMessageOwner*, const char* text, const char* caption, unsigned int type)
{
    Require(std::strcmp(caption, "Ошибка") == 0 && type == KELVO_MB_ICONWARNING);
    Require(std::strncmp(text, "Устройство вернуло ошибку:", std::strlen("Устройство вернуло ошибку:")) == 0);
    ++messagesShown;
}

KelvoMessageOwner owner{&ShowMessage, nullptr};

void CheckInvariants(std::span<const std::uint8_t> answer, std::uint8_t slave, const AnswerCheck& check,
                     bool read)
{
    if (answer.size() < kMinimumAnswerSize) {
        Require(check.verdict == AnswerVerdict::TooShort);
        return;
    }
    if (!check.Completed()) {
        return;
    }
    const std::size_t body = answer.size() - kCrcSize;
    const std::uint16_t crc = ModbusCrc(answer.first(body));
    Require(answer[0] == slave);
    Require(answer[body] == (crc & 0xFF) && answer[body + 1] == (crc >> 8));
    if (check.verdict == AnswerVerdict::Exception) {
        Require((answer[1] & kExceptionFlag) != 0);
        Require(check.function == (answer[1] & 0x7F) && check.exceptionCode == answer[2]);
        return;
    }
    if (read) {
        Require(answer[1] == kFunctionReadHoldingRegisters);
        Require(answer[2] >= 2 && answer.size() == answer[2] + kReadAnswerOverhead);
        Require(check.value == answer[3] * 256 + answer[4]);
    } else {
        Require(answer[1] == kFunctionWriteSingleRegister && answer.size() == kWriteAnswerSize);
    }
}

// What the entry points take of the bytes after the echo: the answer found when 0x00 bytes (the
// turnaround of an RS-485 transceiver) are dropped in front of it and, behind a whole answer with
// a valid CRC, only 0x00 bytes follow. Slave 0 is never answered, so its bytes stay as they are.
template <class Check>
AnswerCheck TakenAnswer(Check check, std::span<const std::uint8_t> bytes, std::uint8_t slave)
{
    std::size_t front = 0;
    while (slave != 0 && front < bytes.size() && bytes[front] == 0x00) {
        ++front;
    }
    const std::span<const std::uint8_t> answer = bytes.subspan(front);
    const AnswerCheck whole = check(answer, slave);
    if (whole.Completed() || slave == 0) {
        return whole;
    }
    for (std::size_t length = answer.size(); length > 0 && answer[length - 1] == 0x00; --length) {
        const AnswerCheck shorter = check(answer.first(length - 1), slave);
        if (shorter.Completed()) {
            CheckInvariants(answer.first(length - 1), slave, shorter, check == &CheckReadAnswer);
            return shorter;
        }
    }
    return whole;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::uint8_t control = data[0];
    std::vector<std::uint8_t> answer(data + 1, data + size);
    if ((control & 1) != 0) {
        const std::uint16_t crc = ModbusCrc(answer);
        answer.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        answer.push_back(static_cast<std::uint8_t>(crc >> 8));
    }
    const std::uint8_t slave = (control & 2) != 0 && !answer.empty() ? answer[0] : 1;

    const AnswerCheck read = CheckReadAnswer(answer, slave);
    const AnswerCheck write = CheckWriteAnswer(answer, slave);
    CheckInvariants(answer, slave, read, true);
    CheckInvariants(answer, slave, write, false);
    const std::string text = ExceptionText(read.function, read.exceptionCode);
    Require(!text.empty() && text.back() != '\0');

    // The same bytes through the entry points.
    LinkState& state = State();
    if (state.port == nullptr) {
        state.openDevice = &OpenAnswerPort;
        fnSetWnd(&owner);
        Require(fnCOM_Open(0, 2, 0, 0, 0) == 0);
        fnSetTimeOut(0, 0);
    }
    currentAnswer = answer;
    const std::size_t delivered = std::min(answer.size(), kResponseCapacity);
    const std::span<const std::uint8_t> deliveredBytes = std::span(answer).first(delivered);
    // A read answer that begins with an exact copy of its request is the echo and the answer.
    std::array<std::uint8_t, kRequestSize> readRequest{};
    BuildReadRequest(readRequest, slave, 256);
    // Turnaround bytes in front of the echo are dropped as those in front of an answer.
    std::size_t front = 0;
    while (slave != 0 && front < delivered && answer[front] == 0x00) {
        ++front;
    }
    const std::span<const std::uint8_t> received = deliveredBytes.subspan(front);
    const bool echoed = received.size() >= kRequestSize && std::equal(readRequest.begin(), readRequest.end(), received.begin());
    const AnswerCheck seen = TakenAnswer(&CheckReadAnswer, received.subspan(echoed ? kRequestSize : 0), slave);

    // Each answer is judged on its own: nothing is owed from the input before, and the line is
    // known not to echo (so that a write's copy is its answer).
    state.watch = LineWatch{};
    state.echo = LineEcho::Absent;
    messagesShown = 0;
    std::uint16_t value = 0xBEEF;
    const int readResult = fnFunction03(slave, 256, &value);
    Require(readResult == (seen.Completed() ? 1 : 0));
    Require(state.responseLength == delivered);
    Require(value == (seen.verdict == AnswerVerdict::Accepted ? seen.value : 0xBEEF));
    Require(messagesShown == (seen.verdict == AnswerVerdict::Exception ? 1 : 0));
    Require(state.echo == (echoed ? LineEcho::Present : LineEcho::Absent));

    const AnswerCheck seenWrite = TakenAnswer(&CheckWriteAnswer, deliveredBytes, slave);
    state.watch = LineWatch{};
    state.echo = LineEcho::Absent;
    messagesShown = 0;
    Require(fnFunction06(slave, 302, -40) == (seenWrite.Completed() ? 1 : 0));
    Require(messagesShown == (seenWrite.verdict == AnswerVerdict::Exception ? 1 : 0));
    return 0;
}
