#include "link_port.h"

#include "message_output.h"
#include "network_address.h"
#include "network_port.h"
#include "open_failure.h"
#include "port_path.h"

namespace kelvo::link {

namespace {

constexpr const char* kOpenFailed = "Ошибка открытия COM порта. "; // the path follows

// The port's set-up after the device has been opened, from reading its line settings to
// waiting for its send queue; the first step that fails names its message.
const char* ConfigurePort(SerialPort& port, const LineSettings& line, PortTimeouts& timeouts)
{
    if (!port.ReadLineSettings()) {
        return "Невозможно получить настройки COM порта.";
    }
    if (!port.WriteLineSettings(line)) {
        return "Невозможно сохранить настройки COM порта.";
    }
    if (!port.ReadTimeouts()) {
        return "Невозможно получить настройки таймаутов COM порта.";
    }
    timeouts = PortTimeouts{};
    // Over a network no character timing survives: only an answer's own length ends it.
    timeouts.readQuietGap = port.Nature().characterTiming ? QuietGap(line) : std::chrono::nanoseconds::zero();
    if (!port.WriteTimeouts(timeouts)) {
        return "Невозможно сохранить настройки таймаутов COM порта.";
    }
    if (!port.SetQueueSizes(kReceiveQueueBytes, kSendQueueBytes)) {
        return "Невозможно установить новый размер буффера I/O COM порта.";
    }
    if (!port.WaitUntilSent()) {
        return "Невозможно очистить буффер I/O COM порта.";
    }
    return nullptr;
}

std::uint32_t DelayFrom(int milliseconds)
{
    return milliseconds < 0 ? 0u : static_cast<std::uint32_t>(milliseconds);
}

} // namespace

int OpenLinkPort(LinkState& state, int port, int baudIndex, int dataBitsIndex, int stopBitsIndex,
                 int parityIndex)
{
    // A second open while a port is open is outside the contract; dropping the old port
    // first keeps its lock and descriptor from leaking.
    CloseLinkPort(state);
    state.readDelayMs = kReadDelayAfterOpenMs;
    state.writeDelayMs = kWriteDelayAfterOpenMs;

    const std::string path = ResolvePortPath(port);
    const LineSettings line =
        LineSettingsFromIndexes(baudIndex, dataBitsIndex, stopBitsIndex, parityIndex);
    std::unique_ptr<SerialPort> device;
    if (const std::optional<std::string> url = UrlLinkTarget(path)) {
        NetworkOpen open = OpenNetworkLine(*url, line);
        if (!open.port) {
            // What was tried is the address the link names.
            ShowLinkMessage(state.owner,
                            kOpenFailed + *url + "\r\n" + NetworkFailureReason(*url, open.failure, open.error),
                            kCaptionPortError, KELVO_MB_ICONERROR);
            return 1;
        }
        device = std::move(open.port);
    } else {
        int error = 0;
        device = state.openDevice(path, error);
        if (!device) {
            // The message and the path as always, and below them why, in plain words.
            ShowLinkMessage(state.owner, kOpenFailed + path + "\r\n" + OpenFailureReason(path, port, error),
                            kCaptionPortError, KELVO_MB_ICONERROR);
            return 1;
        }
    }
    if (const char* failure = ConfigurePort(*device, line, state.timeouts)) {
        // The box first; the port is closed once the user has closed it.
        ShowLinkMessage(state.owner, failure, kCaptionPortError, KELVO_MB_ICONERROR);
        device.reset();
        return 1;
    }
    state.port = device.release();
    return 0;
}

int CloseLinkPort(LinkState& state)
{
    delete state.port;
    state.port = nullptr;
    // Nothing owed on a port that is gone; the next port starts on a quiet line, whose echo is
    // learnt anew.
    state.watch = LineWatch{};
    state.echo = LineEcho::Unknown;
    state.lastOutcome = KELVO_OUTCOME_NONE;
    return 0;
}

int SetLinkDelays(LinkState& state, int readDelayMs, int writeDelayMs)
{
    state.readDelayMs = DelayFrom(readDelayMs);
    state.writeDelayMs = DelayFrom(writeDelayMs);
    return 0;
}

int SetLinkOwner(LinkState& state, KelvoMessageOwner* owner)
{
    if (owner == nullptr) {
        return 0;
    }
    state.owner = owner;
    return 1;
}

} // namespace kelvo::link
