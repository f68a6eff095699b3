#include "link_port.h"

#include "message_output.h"
#include "network_address.h"
#include "network_line.h"
#include "open_failure.h"
#include "port_path.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

namespace kelvo::link {

namespace {

constexpr const char* kOpenFailed = "Ошибка открытия COM порта. "; // the path follows

// The message of a serial port's set-up step that failed.
const char* SetupStepMessage(SetupStep step)
{
    switch (step) {
    case SetupStep::ReadLineSettings: return "Невозможно получить настройки COM порта.";
    case SetupStep::WriteLineSettings: return "Невозможно сохранить настройки COM порта.";
    case SetupStep::ReadTimeouts: return "Невозможно получить настройки таймаутов COM порта.";
    case SetupStep::WriteTimeouts: return "Невозможно сохранить настройки таймаутов COM порта.";
    case SetupStep::SetQueueSizes: return "Невозможно установить новый размер буффера I/O COM порта.";
    case SetupStep::WaitUntilSent: return "Невозможно очистить буффер I/O COM порта.";
    case SetupStep::Connect: break; // a network line's failure is worded by its cause
    }
    return "";
}

// What the open asks of a port: its line, and the time-outs that follow from the line.
PortSetup SetupFor(const SerialPort& port, const LineSettings& line)
{
    PortSetup setup{.line = line, .timeouts = {}, .receiveQueueBytes = kReceiveQueueBytes, .sendQueueBytes = kSendQueueBytes};
    // Over a network no character timing survives: only an answer's own length ends it.
    setup.timeouts.readQuietGap = port.Nature().characterTiming ? QuietGap(line) : std::chrono::nanoseconds::zero();
    setup.timeouts.characterTime =
        port.Nature().characterTiming ? CharacterTime(line) : std::chrono::nanoseconds::zero();
    return setup;
}

// Copies `text` into a fixed field of the report, cut to fit and always terminated.
template <std::size_t Capacity>
void CopyInto(char (&field)[Capacity], const std::string& text)
{
    const std::size_t length = std::min(text.size(), Capacity - 1);
    text.copy(field, length);
    field[length] = '\0';
}

void RecordOpen(KelvoOpenReport& report, int port, const std::string& path, int cause, int error,
                const std::vector<DeviceHolder>& holders = {})
{
    report = KelvoOpenReport{};
    report.cause = cause;
    report.port = port;
    report.systemError = error;
    CopyInto(report.device, path);
    report.holderCount = static_cast<int>(holders.size());
    for (std::size_t i = 0; i < holders.size() && i < KELVO_HOLDERS_MAX; ++i) {
        report.holders[i].pid = holders[i].pid;
        CopyInto(report.holders[i].command, holders[i].name);
    }
}

// The export's cause for a network line that could not be opened.
int OpenCauseOf(NetworkFailure failure)
{
    switch (failure) {
    case NetworkFailure::ConnectionRefused: return KELVO_OPEN_CONNECTION_REFUSED;
    case NetworkFailure::TimedOut: return KELVO_OPEN_TIMED_OUT;
    case NetworkFailure::NameNotResolved: return KELVO_OPEN_NAME_NOT_RESOLVED;
    case NetworkFailure::SettingsRefused: return KELVO_OPEN_SETTINGS_REFUSED;
    case NetworkFailure::ClosedAtOnce: return KELVO_OPEN_CLOSED_AT_ONCE;
    case NetworkFailure::AddressNotUnderstood: return KELVO_OPEN_NOT_UNDERSTOOD;
    case NetworkFailure::None:
    case NetworkFailure::System: break;
    }
    return KELVO_OPEN_OTHER;
}

std::uint32_t DelayFrom(int milliseconds)
{
    return milliseconds < 0 ? 0u : static_cast<std::uint32_t>(milliseconds);
}

} // namespace

namespace {

// A network line that could not be reached: recorded before the box, which may keep the caller
// waiting, since a tool asks right after.
void ShowNetworkFailure(LinkState& state, int port, const std::string& url, NetworkFailure failure, int error)
{
    RecordOpen(state.lastOpen, port, url, OpenCauseOf(failure), error);
    ShowLinkMessage(state.owner, kOpenFailed + url + "\r\n" + NetworkFailureReason(url, failure, error),
                    kCaptionPortError, KELVO_MB_ICONERROR);
}

// The open of COM<port> once it is known what to open: the device at `path`, or the network line
// `url` (what a COM link leads to, or what a tool names directly).
int OpenLinkTarget(LinkState& state, int port, const std::string& path, const std::optional<std::string>& url,
                   const LineSettings& line)
{
    // What was tried: the device, or the address of a network line.
    const std::string tried = url ? *url : path;
    std::unique_ptr<SerialPort> device;
    if (url) {
        device = MakeNetworkPort(*url);
        if (!device) {
            ShowNetworkFailure(state, port, tried, NetworkFailure::AddressNotUnderstood, 0);
            return 1;
        }
    } else {
        int error = 0;
        device = state.openDevice(path, error);
        if (!device) {
            const OpenFailure failure = ExplainOpenFailure(path, port, error);
            RecordOpen(state.lastOpen, port, path, failure.cause, error, failure.holders);
            // The message and the path as always, and below them why, in plain words.
            ShowLinkMessage(state.owner, kOpenFailed + path + "\r\n" + failure.reason, kCaptionPortError,
                            KELVO_MB_ICONERROR);
            return 1;
        }
    }
    const PortSetup setup = SetupFor(*device, line);
    if (const std::optional<SetupFailure> failure = device->SetUp(setup)) {
        if (failure->step == SetupStep::Connect) {
            device.reset();
            ShowNetworkFailure(state, port, tried, failure->network, failure->error);
            return 1;
        }
        RecordOpen(state.lastOpen, port, tried, KELVO_OPEN_SETTINGS, failure->error);
        // The box first; the port is closed once the user has closed it.
        ShowLinkMessage(state.owner, SetupStepMessage(failure->step), kCaptionPortError, KELVO_MB_ICONERROR);
        device.reset();
        return 1;
    }
    state.timeouts = setup.timeouts;
    state.line = line;
    state.port = device.release();
    RecordOpen(state.lastOpen, port, tried, KELVO_OPEN_OK, 0);
    return 0;
}

// Every open starts from a closed port and the delays of a fresh open.
void StartOpen(LinkState& state)
{
    // A second open while a port is open is outside the contract; dropping the old port
    // first keeps its lock and descriptor from leaking.
    CloseLinkPort(state);
    state.readDelayMs = kReadDelayAfterOpenMs;
    state.writeDelayMs = kWriteDelayAfterOpenMs;
}

} // namespace

int OpenLinkPort(LinkState& state, int port, int baudIndex, int dataBitsIndex, int stopBitsIndex,
                 int parityIndex)
{
    StartOpen(state);
    const std::string path = ResolvePortPath(port);
    return OpenLinkTarget(state, port, path, UrlLinkTarget(path),
                          LineSettingsFromIndexes(baudIndex, dataBitsIndex, stopBitsIndex, parityIndex));
}

int OpenLinkUrl(LinkState& state, const char* url, int baudIndex, int dataBitsIndex, int stopBitsIndex,
                int parityIndex)
{
    StartOpen(state);
    // Whatever is named here is taken as a network address; one the library does not understand
    // fails the open with the line that shows the three forms.
    const std::string target = url != nullptr ? url : "";
    return OpenLinkTarget(state, 0, target, target,
                          LineSettingsFromIndexes(baudIndex, dataBitsIndex, stopBitsIndex, parityIndex));
}

int CloseLinkPort(LinkState& state)
{
    delete state.port;
    state.port = nullptr;
    // An answer owed when the port closed may still come after the next open of the same line (a
    // relay answering late, a serial server handing it to the next connection): it stays owed
    // until its time is over, and the first request to its slave listens for it first. Whether a
    // slave answers at all, and whether the line echoes, are learnt anew.
    for (SlaveWatch& watch : state.watch) {
        watch.silent = false;
    }
    state.echo = LineEcho::Unknown;
    state.lastOutcome = KELVO_OUTCOME_NONE;
    state.lastException = 0;
    return 0;
}

int SetLinkLine(LinkState& state, int baudIndex, int dataBitsIndex, int stopBitsIndex, int parityIndex)
{
    if (state.port == nullptr) {
        return 1;
    }
    const LineSettings line = LineSettingsFromIndexes(baudIndex, dataBitsIndex, stopBitsIndex, parityIndex);
    if (state.port->ChangeLine(line)) {
        return 1;
    }
    const PortSetup setup = SetupFor(*state.port, line);
    state.timeouts.readQuietGap = setup.timeouts.readQuietGap;
    state.timeouts.characterTime = setup.timeouts.characterTime;
    // As after an open: nothing is owed any more. An answer owed from a request at another speed
    // or parity comes in characters the new setting cannot read as a valid frame; with only the
    // stop bits changed it could, but it is then the same device at a setting it hears alike (a
    // receiver checks the first stop bit only), so it misleads no caller that changes the line.
    state.watch = LineWatch{};
    state.line = line;
    return 0;
}

int ReportLineInfo(const LinkState& state, KelvoLineInfo* info)
{
    if (info == nullptr || state.port == nullptr) {
        return 0;
    }
    *info = KelvoLineInfo{};
    const std::optional<std::chrono::microseconds> latency = state.port->Latency();
    info->latencyUs = latency ? static_cast<int>(latency->count()) : -1;
    info->gateway = state.port->Nature().lineSettings ? 0 : 1;
    return 1;
}

int SetLinkDelays(LinkState& state, int readDelayMs, int writeDelayMs)
{
    state.readDelayMs = DelayFrom(readDelayMs);
    state.writeDelayMs = DelayFrom(writeDelayMs);
    return 0;
}

int ReportLastOpen(const LinkState& state, KelvoOpenReport* report)
{
    if (report == nullptr) {
        return 0;
    }
    *report = state.lastOpen;
    return 1;
}

int PortDevice(int port, char* device, int capacity)
{
    if (device == nullptr || capacity <= 0) {
        return -1;
    }
    // A link to a network line names the line's URL, as the open reports it.
    const std::string resolved = ResolvePortPath(port);
    const std::string path = UrlLinkTarget(resolved).value_or(resolved);
    const std::size_t length = std::min(path.size(), static_cast<std::size_t>(capacity) - 1);
    path.copy(device, length);
    device[length] = '\0';
    return static_cast<int>(path.size());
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
