#include "link_transaction.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "message_output.h"

namespace kelvo::link {

namespace {

// Steps 2 to 5 for the request already in the buffer: false when the read call failed.
bool Exchange(LinkState& state, std::uint32_t delayMs)
{
    SerialPort& port = *state.port;
    state.requestLength = kRequestSize;
    static_cast<void>(port.WaitUntilSent());
    // Bytes waiting from an earlier, late answer are dropped before
    // the request goes out. Left queued, on a slow line they would end the read by the quiet
    // gap before this request's answer arrives, and a valid-looking answer for another
    // register would be taken as this one's.
    static_cast<void>(port.DiscardReceived());
    static_cast<void>(port.Write(std::span<const std::uint8_t>(state.request)));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const std::optional<std::size_t> received = port.Read(std::span<std::uint8_t>(state.response));
    state.responseLength = std::min(received.value_or(0), state.response.size());
    return received.has_value();
}

std::span<const std::uint8_t> Answer(const LinkState& state)
{
    return std::span<const std::uint8_t>(state.response).first(state.responseLength);
}

// Step 9: the device's error is shown on the calling thread; the exchange counts as done.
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
        return 0;
    }
    BuildReadRequest(state.request, slaveAddress, registerAddress);
    if (!Exchange(state, state.readDelayMs)) {
        return 0;
    }
    const AnswerCheck check = CheckReadAnswer(Answer(state), SlaveByte(slaveAddress));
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
        return 0;
    }
    BuildWriteRequest(state.request, slaveAddress, registerAddress, value);
    if (!Exchange(state, state.writeDelayMs)) {
        return 0;
    }
    const AnswerCheck check = CheckWriteAnswer(Answer(state), SlaveByte(slaveAddress));
    if (check.verdict == AnswerVerdict::Exception) {
        ShowException(state, check);
    }
    return check.Completed() ? 1 : 0;
}

} // namespace kelvo::link
