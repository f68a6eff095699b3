#include "line_port.h"

#include "say.h"

#include <sys/stat.h>

#include <cstdio>

namespace kelvo::log {

namespace {

// The device number of what `path` leads to, if anything.
std::optional<dev_t> DeviceAt(const std::string& path)
{
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode))
        return std::nullopt;
    return status.st_rdev;
}

} // namespace

std::string MessageLine(const char* caption, const char* text)
{
    std::string line = std::string(caption != nullptr ? caption : "") + ": ";
    for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
        if (*c == '\r')
            continue;
        line += *c == '\n' ? ' ' : *c;
    }
    return line;
}

std::string HolderNames(const KelvoOpenReport& report)
{
    std::string names;
    const int listed = report.holderCount < KELVO_HOLDERS_MAX ? report.holderCount : KELVO_HOLDERS_MAX;
    for (int i = 0; i < listed; ++i) {
        const KelvoPortHolder& holder = report.holders[i];
        names += (names.empty() ? "" : ", ") + std::string(holder.command) + " (PID " + std::to_string(holder.pid)
            + ")";
    }
    if (report.holderCount > listed)
        names += " and " + std::to_string(report.holderCount - listed) + " more";
    return names;
}

// The session's report of a missing entry point is the program's box, in its language; CanRead
// says the same in ours.
LinePort::LinePort()
    : session([](const std::string&, const std::string&) {})
{
    owner.showMessage = &LinePort::ShowMessage;
    owner.context = this;
}

LinePort::~LinePort() { Close(); }

bool LinePort::Load(const std::string& name, std::string& error)
{
    if (!session.Load(name, &error))
        return false;
    // An owner of our own that writes each message as a line, as the library would with none,
    // and holds the messages of an open back until the caller has decided what to report.
    session.SetOwner(&owner);
    return true;
}

void LinePort::ShowMessage(KelvoMessageOwner* owner, const char* text, const char* caption, unsigned int)
{
    static_cast<LinePort*>(owner->context)->Report(MessageLine(caption, text));
}

// The library's boxes are in the program's language and say what kelvo-log says in its own: the
// open's cause (fnLastOpen) and the reads' outcomes (fnLastOutcome). They are kept with a failed
// open, and otherwise let go.
void LinePort::Report(const std::string& line)
{
    if (held != nullptr)
        held->push_back(line);
}

std::string LinePort::DevicePath(int port, const std::string& url)
{
    return url.empty() ? session.PortDevice(port).value_or(std::string()) : url;
}

PortOpening LinePort::Open(int port, const std::string& url, int baudIndex, int dataBitsIndex, int stopBitsIndex,
                           int parityIndex, int readDelayMs, int writeDelayMs)
{
    PortOpening opening;
    held = &opening.messages;
    const std::optional<int> result = url.empty()
        ? session.Open(port, baudIndex, dataBitsIndex, stopBitsIndex, parityIndex)
        : session.OpenUrl(url, baudIndex, dataBitsIndex, stopBitsIndex, parityIndex);
    const std::optional<KelvoOpenReport> report = result ? session.LastOpen() : std::nullopt;
    held = nullptr;
    if (report) {
        opening.cause = report->cause;
        opening.systemError = report->systemError;
        opening.devicePath = report->device;
    }
    if (result != 0) {
        session.Close();
        if (opening.cause == KELVO_OPEN_IN_USE) {
            opening.result = PortOpening::Result::Held;
            opening.holders = HolderNames(*report);
        }
        return opening;
    }
    session.SetDelays(readDelayMs, writeDelayMs);
    opening.result = PortOpening::Result::Open;
    portOpen = true;
    openPort = port;
    openUrl = url;
    openPath = DevicePath(port, url);
    openDevice = DeviceAt(openPath);
    return opening;
}

void LinePort::Close()
{
    if (!portOpen || !session.Loaded())
        return;
    session.Close();
    portOpen = false;
}

bool LinePort::DeviceStillThere()
{
    // A network line has no device node to vanish: the library tells a connection gone as a read's
    // outcome.
    return !portOpen || !openUrl.empty() || DeviceAt(DevicePath(openPort)) == openDevice;
}

bool LinePort::CanRead()
{
    bool all = true;
    for (const char* name : {link_entry::kFunction03, link_entry::kLastOutcome}) {
        if (session.Find(name) == nullptr) {
            Say("the link library lacks its entry point " + std::string(name));
            all = false;
        }
    }
    return all;
}

std::optional<std::uint16_t> LinePort::Read(int slaveAddress, std::uint16_t registerAddress)
{
    const std::optional<LinkExchange> read = session.Read(slaveAddress, registerAddress);
    return read ? read->value : std::nullopt;
}

int LinePort::LastOutcome() { return session.LastOutcome().value_or(KELVO_OUTCOME_NONE); }

ReadFailure LinePort::LastFailure()
{
    switch (LastOutcome()) {
    case KELVO_OUTCOME_NO_ANSWER:
        return ReadFailure::NoAnswer;
    case KELVO_OUTCOME_DAMAGED:
        return ReadFailure::Damaged;
    case KELVO_OUTCOME_EXCEPTION:
        return ReadFailure::Exception;
    case KELVO_OUTCOME_PORT_GONE:
        return NetworkLine() ? ReadFailure::ConnectionLost : ReadFailure::PortGone;
    default:
        return ReadFailure::Unknown;
    }
}

} // namespace kelvo::log
