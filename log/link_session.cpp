/*
 * Loads the link library, looks up each entry point by name only when it is needed, and turns the
 * library's message boxes into lines on standard error through an owner handed to fnSetWnd. While
 * an open is tried, `held` diverts those lines into the caller's vector. A failed open's message
 * also yields the device path, which DeviceHeldByAnother probes to tell a port held by another
 * program from one that is missing. A successful open records the device number behind COM<port>,
 * so that DeviceStillThere can notice the node vanishing or changing. Reads count shown messages
 * to tell a reported exception from a value.
 */
#include "link_session.h"

#include "link_library.h"
#include "port_path.h"
#include "settings_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace kelvo::log {

namespace {

// The library's own caption and text for an entry point it cannot find; the text's one %s takes
// the entry point's name in Find.
constexpr char kDllCaption[] = "Ошибка DLL";
constexpr char kMissingFunctionText[] = "Неверный адрес функции %s в библиотеке libKelvoLink.so.";
// The library's text for a device that could not be opened; the device path follows it.
constexpr std::string_view kOpenFailedText = "Ошибка открытия COM порта. ";

// The device number of what `path` leads to, if anything.
std::optional<dev_t> DeviceAt(const std::string& path)
{
    struct stat status {};
    // Anything that cannot be stat'ed or is not a character device counts as no device, so a node
    // replaced by a plain file differs from the device recorded at open.
    if (::stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode))
        return std::nullopt;
    return status.st_rdev;
}

} // namespace

std::string PortDevicePath(int port) { return link::ResolvePortPath(port); }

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

bool DeviceHeldByAnother(const std::string& path)
{
    // Another opener's exclusive mode shows as EBUSY here, and its flock shows as EWOULDBLOCK
    // below. A flock we win is let go by the close. Any other open error counts as not held, so a
    // missing device ends as Failed rather than Held.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY; // TIOCEXCL of another opener
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

LinkSession::LinkSession()
{
    owner.showMessage = &LinkSession::ShowMessage;
    owner.context = this;
}

LinkSession::~LinkSession()
{
    // Close looks up and calls fnCOM_Close through `library`, so it must run before dlclose.
    Close();
    if (library != nullptr)
        ::dlclose(library);
}

bool LinkSession::Load(const std::string& name, std::string& error)
{
    library = OpenLinkLibrary(name);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        error = "cannot load " + name + (reason != nullptr ? std::string(": ") + reason : std::string());
        return false;
    }
    // An owner of our own that writes each message as a line: as the library would with none,
    // and it lets a read tell a device exception (a message, no value) from a value.
    if (auto setWnd = FindAs<KelvoSetWndFn>("fnSetWnd"))
        setWnd(&owner);
    return true;
}

void* LinkSession::Find(const char* name)
{
    // A missing entry point is reported through Report in the library's own words. It joins the
    // held messages during an open and goes to standard error otherwise. Callers get null and must
    // check it.
    void* function = ::dlsym(library, name);
    if (function == nullptr) {
        char text[256];
        std::snprintf(text, sizeof text, kMissingFunctionText, name);
        Report(MessageLine(kDllCaption, text));
    }
    return function;
}

void LinkSession::ShowMessage(KelvoMessageOwner* owner, const char* text, const char* caption, unsigned int)
{
    auto* session = static_cast<LinkSession*>(owner->context);
    // Read compares this count before and after a transaction; any message in between makes the
    // value count as not come.
    ++session->messagesShown;
    // The path of a failed open ends its line; a line of reasons may follow.
    const std::string_view whole = text != nullptr ? text : "";
    // If the text holds kOpenFailedText followed by "/dev/ttyUSB0\r\n" and a reason,
    // openFailedPath becomes "/dev/ttyUSB0". With no line break after it, the whole rest of the
    // text is taken.
    if (const std::size_t at = whole.find(kOpenFailedText); at != std::string_view::npos) {
        const std::string_view rest = whole.substr(at + kOpenFailedText.size());
        session->openFailedPath = std::string(rest.substr(0, rest.find_first_of("\r\n")));
    }
    session->Report(MessageLine(caption, text));
}

void LinkSession::Report(const std::string& line)
{
    if (held != nullptr) {
        held->push_back(line);
        return;
    }
    // Flushed at once, so each message appears as a whole line as soon as it is shown.
    const std::string whole = line + '\n';
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
}

LinkSession::OpenResult LinkSession::Open(int port, int baudIndex, int dataBitsIndex, int stopBitsIndex,
                                          int parityIndex, int readDelayMs, int writeDelayMs,
                                          std::vector<std::string>& messages, std::string& devicePath)
{
    // Held during the lookups too, so a missing entry point's message joins this open's messages
    // instead of being printed at every retry.
    held = &messages;
    const auto open = FindAs<KelvoCOM_OpenFn>("fnCOM_Open");
    const auto close = FindAs<KelvoCOM_CloseFn>("fnCOM_Close");
    const auto setTimeOut = FindAs<KelvoSetTimeOutFn>("fnSetTimeOut");
    held = nullptr;
    if (open == nullptr || close == nullptr || setTimeOut == nullptr)
        return OpenResult::Failed;
    // Cleared so that a failure whose message names no device cannot reuse the path of an earlier
    // failure.
    openFailedPath.clear();
    held = &messages;
    const int result = open(port, baudIndex, dataBitsIndex, stopBitsIndex, parityIndex);
    held = nullptr;
    if (result != 0) {
        // fnCOM_Close comes before the probe, since a flock or exclusive mode still taken by this
        // try would make the port look held by another.
        close();
        devicePath = openFailedPath;
        // Held only when the message named a device and that device is locked or exclusive right
        // now; otherwise the open counts as Failed.
        return !devicePath.empty() && DeviceHeldByAnother(devicePath) ? OpenResult::Held : OpenResult::Failed;
    }
    setTimeOut(readDelayMs, writeDelayMs);
    portOpen = true;
    openPort = port;
    // The path is resolved again from the port number rather than taken from the library's
    // message. Its device number is kept for DeviceStillThere.
    openPath = PortDevicePath(port);
    openDevice = DeviceAt(openPath);
    return OpenResult::Open;
}

void LinkSession::Close()
{
    if (!portOpen || library == nullptr)
        return;
    if (const auto close = FindAs<KelvoCOM_CloseFn>("fnCOM_Close"))
        close();
    portOpen = false;
}

bool LinkSession::DeviceStillThere() const
{
    // True when no port is open. When the path led to no character device at open and still does,
    // both sides are nullopt and the port also counts as still there.
    return !portOpen || DeviceAt(PortDevicePath(openPort)) == openDevice;
}

KelvoFunction03Fn LinkSession::BindRead() { return FindAs<KelvoFunction03Fn>("fnFunction03"); }

KelvoLastOutcomeFn LinkSession::BindLastOutcome() { return FindAs<KelvoLastOutcomeFn>("fnLastOutcome"); }

std::optional<std::uint16_t> LinkSession::Read(KelvoFunction03Fn read03, int slaveAddress,
                                               std::uint16_t registerAddress)
{
    // A nonzero return gives the value only if no message was shown during the call. A message
    // means the library reported something, such as a device exception, so the value is dropped.
    const int shownBefore = messagesShown;
    std::uint16_t value = 0;
    if (read03(slaveAddress, registerAddress, &value) != 0 && messagesShown == shownBefore)
        return value;
    return std::nullopt;
}

ReadFailure LinkSession::LastFailure()
{
    // Looked up afresh on each call. A missing fnLastOutcome gives Unknown after Find has reported
    // the missing entry point.
    const auto lastOutcome = FindAs<KelvoLastOutcomeFn>("fnLastOutcome");
    if (lastOutcome == nullptr)
        return ReadFailure::Unknown;
    switch (lastOutcome()) {
    case KELVO_OUTCOME_NO_ANSWER:
        return ReadFailure::NoAnswer;
    case KELVO_OUTCOME_DAMAGED:
        return ReadFailure::Damaged;
    case KELVO_OUTCOME_EXCEPTION:
        return ReadFailure::Exception;
    case KELVO_OUTCOME_PORT_GONE:
        return ReadFailure::PortGone;
    default:
        return ReadFailure::Unknown;
    }
}

} // namespace kelvo::log
