/*
 * Wraps the link library's C entry points for one session. Load opens the library, and every call
 * resolves its entry point through Find at the moment of use. A missing export gives an empty
 * optional and a report through the callback given at construction. Read and ProbeRead ask
 * follow-up entry points (fnLastOutcome, fnLastException, fnLastStray) right after their exchange,
 * so nothing may call the library between the exchange and those questions. Unload drops the
 * handle without closing any port.
 */
#include "link_session.h"

#include "program_directory.h"

#include <dlfcn.h>

#include <cstdio>
#include <vector>

namespace kelvo {

namespace {

constexpr char kDllCaption[] = "Ошибка DLL";
constexpr char kMissingEntryText[] = "Неверный адрес функции %s в библиотеке libKelvoLink.so.";
} // namespace

// A name containing '/' is never retried. A bare name that the loader's search misses is tried
// once more as ProgramDirectory()/name, and the result is null when that directory is unknown.
void* OpenLinkLibrary(const std::string& name)
{
    void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr || name.find('/') != std::string::npos)
        return library;
    const std::optional<std::string> directory = platform::ProgramDirectory();
    if (!directory)
        return nullptr;
    return ::dlopen((*directory + '/' + name).c_str(), RTLD_NOW | RTLD_LOCAL);
}

// An empty reportMissing is allowed: Find then fails silently.
LinkSession::LinkSession(MissingEntryReport report)
    : reportMissing(std::move(report))
{
}

// The port, if the library holds one open, stays open; only the handle is let go.
LinkSession::~LinkSession() { Unload(); }

bool LinkSession::Load(const std::string& name, std::string* error)
{
    // Any library already held is dropped first, so a failed Load leaves the session unloaded
    // rather than on the old library.
    Unload();
    // dlerror is cleared first: OpenLinkLibrary's second try may leave the first one's reason.
    ::dlerror();
    library = OpenLinkLibrary(name);
    // With a null `error`, the loader's reason is simply not collected; on success `error` is left
    // untouched.
    if (library == nullptr && error != nullptr) {
        const char* reason = ::dlerror();
        *error = "cannot load " + name + (reason != nullptr ? std::string(": ") + reason : std::string());
    }
    return library != nullptr;
}

void LinkSession::Unload()
{
    // Calling Unload twice is harmless, which the destructor relies on after an explicit Unload.
    if (library == nullptr)
        return;
    ::dlclose(library);
    library = nullptr;
}

void* LinkSession::Find(const char* name)
{
    // Without a library, every lookup fails and is reported just like a missing export.
    void* function = library != nullptr ? ::dlsym(library, name) : nullptr;
    if (function == nullptr && reportMissing) {
        // The buffer is sizeof the template (its terminator included) plus the name's length. The
        // two bytes of "%s" give way to the name, so the formatted text always fits, with three
        // bytes to spare.
        std::vector<char> text(sizeof kMissingEntryText + std::char_traits<char>::length(name));
        std::snprintf(text.data(), text.size(), kMissingEntryText, name);
        reportMissing(text.data(), kDllCaption);
    }
    return function;
}

std::optional<int> LinkSession::SetOwner(KelvoMessageOwner* owner)
{
    // Like every wrapper below, this gives nothing only when the entry point is missing; otherwise
    // the library's return value is passed through unchanged.
    if (const auto setWnd = FindAs<KelvoSetWndFn>(link_entry::kSetWnd))
        return setWnd(owner);
    return std::nullopt;
}

std::optional<int> LinkSession::Open(int port, int baudIndex, int dataBitsIndex, int stopBitsIndex, int parityIndex)
{
    if (const auto open = FindAs<KelvoCOM_OpenFn>(link_entry::kOpen))
        return open(port, baudIndex, dataBitsIndex, stopBitsIndex, parityIndex);
    return std::nullopt;
}

std::optional<int> LinkSession::OpenUrl(const std::string& url, int baudIndex, int dataBitsIndex, int stopBitsIndex,
                                        int parityIndex)
{
    if (const auto open = FindAs<KelvoURL_OpenFn>(link_entry::kOpenUrl))
        return open(url.c_str(), baudIndex, dataBitsIndex, stopBitsIndex, parityIndex);
    return std::nullopt;
}

std::optional<int> LinkSession::SetDelays(int readDelayMs, int writeDelayMs)
{
    if (const auto setTimeOut = FindAs<KelvoSetTimeOutFn>(link_entry::kSetTimeOut))
        return setTimeOut(readDelayMs, writeDelayMs);
    return std::nullopt;
}

std::optional<int> LinkSession::Close()
{
    if (const auto close = FindAs<KelvoCOM_CloseFn>(link_entry::kClose))
        return close();
    return std::nullopt;
}

std::optional<int> LinkSession::LastOutcome()
{
    if (const auto lastOutcome = FindAs<KelvoLastOutcomeFn>(link_entry::kLastOutcome))
        return lastOutcome();
    return std::nullopt;
}

std::optional<LinkExchange> LinkSession::Read(int slaveAddress, int registerAddress)
{
    const auto read03 = FindAs<KelvoFunction03Fn>(link_entry::kFunction03);
    if (read03 == nullptr)
        return std::nullopt;
    LinkExchange exchange;
    std::uint16_t value = 0;
    exchange.result = read03(slaveAddress, registerAddress, &value);
    // A failed exchange needs no question: it brought nothing. A completed one is either the
    // value or an exception shown without one, and only the library can tell which.
    if (exchange.result == 0)
        return exchange;
    // The outcome is asked at once, because it describes only the latest exchange. A missing
    // fnLastOutcome gives nothing, which never equals ANSWERED, so the value stays empty.
    if (LastOutcome() == KELVO_OUTCOME_ANSWERED)
        exchange.value = value;
    return exchange;
}

std::optional<LinkExchange> LinkSession::Write(int slaveAddress, int registerAddress, int value)
{
    const auto write06 = FindAs<KelvoFunction06Fn>(link_entry::kFunction06);
    if (write06 == nullptr)
        return std::nullopt;
    LinkExchange exchange;
    // A write reports only its result; `value` is never set for it.
    exchange.result = write06(slaveAddress, registerAddress, value);
    return exchange;
}

std::optional<KelvoOpenReport> LinkSession::LastOpen()
{
    const auto lastOpen = FindAs<KelvoLastOpenFn>(link_entry::kLastOpen);
    if (lastOpen == nullptr)
        return std::nullopt;
    KelvoOpenReport report{};
    // Any return other than 1 is treated like a missing entry point: no report.
    if (lastOpen(&report) != 1)
        return std::nullopt;
    return report;
}

std::optional<std::string> LinkSession::PortDevice(int port)
{
    const auto portDevice = FindAs<KelvoPortDeviceFn>(link_entry::kPortDevice);
    if (portDevice == nullptr)
        return std::nullopt;
    // A first try uses the default capacity. A returned length equal to or above the buffer size
    // leaves no room for the terminator, so the buffer is grown to length + 1 and the call
    // repeated. That second call's return is ignored, so the first call's length decides the
    // string.
    std::vector<char> device(KELVO_DEVICE_CAPACITY);
    const int length = portDevice(port, device.data(), int(device.size()));
    if (length < 0)
        return std::nullopt;
    if (std::size_t(length) >= device.size()) {
        device.resize(std::size_t(length) + 1);
        portDevice(port, device.data(), int(device.size()));
    }
    return std::string(device.data(), std::size_t(length));
}

std::optional<LinkSession::Probe> LinkSession::ProbeRead(int slaveAddress, int registerAddress, int windowMs)
{
    const auto probe03 = FindAs<KelvoProbe03Fn>(link_entry::kProbe03);
    if (probe03 == nullptr)
        return std::nullopt;
    Probe probe;
    probe.outcome = probe03(slaveAddress, registerAddress, windowMs, &probe.value);
    // The exception code is fetched immediately. Without fnLastException the whole probe is given
    // up rather than returned without its code.
    if (probe.outcome == KELVO_OUTCOME_EXCEPTION) {
        const auto lastException = FindAs<KelvoLastExceptionFn>(link_entry::kLastException);
        if (lastException == nullptr)
            return std::nullopt;
        probe.exceptionCode = lastException();
    } else if (probe.outcome != KELVO_OUTCOME_ANSWERED) {
        // For outcomes other than ANSWERED and EXCEPTION, whatever probe03 left in the value is
        // discarded.
        probe.value = 0;
    }
    // The stray byte is asked after every outcome, and a missing fnLastStray loses the whole
    // probe.
    const auto lastStray = FindAs<KelvoLastStrayFn>(link_entry::kLastStray);
    if (lastStray == nullptr)
        return std::nullopt;
    probe.stray = lastStray();
    return probe;
}

std::optional<int> LinkSession::SetLine(int baudIndex, int dataBitsIndex, int stopBitsIndex, int parityIndex)
{
    if (const auto setLine = FindAs<KelvoSetLineFn>(link_entry::kSetLine))
        return setLine(baudIndex, dataBitsIndex, stopBitsIndex, parityIndex);
    return std::nullopt;
}

std::optional<KelvoLineInfo> LinkSession::LineInfo()
{
    const auto lineInfo = FindAs<KelvoLineInfoFn>(link_entry::kLineInfo);
    if (lineInfo == nullptr)
        return std::nullopt;
    KelvoLineInfo info{};
    // As with LastOpen, only a return of 1 yields the information.
    if (lineInfo(&info) != 1)
        return std::nullopt;
    return info;
}

} // namespace kelvo
