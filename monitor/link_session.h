// One session with the link library, as the program and kelvo-log both hold it: the library
// loaded by its bare file name, and each entry point looked up by its exported name at the
// moment of use and never kept, so that every call below binds anew. What became of a call is the
// library's own answer (fnLastOutcome, fnLastOpen), never read from its message boxes.
//
// The session takes the library's rule of one call at a time: its owner sees to that (the
// program by stopping the poll worker around every other call), and a missing entry point is
// reported on the thread that used the session.
#pragma once

#include "KelvoLink.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kelvo {

// The exported names of the entry points, for the callers that look one up ahead of its use to
// learn whether the library has it.
namespace link_entry {
inline constexpr char kSetWnd[] = "fnSetWnd";
inline constexpr char kOpen[] = "fnCOM_Open";
inline constexpr char kOpenUrl[] = "fnURL_Open";
inline constexpr char kClose[] = "fnCOM_Close";
inline constexpr char kSetTimeOut[] = "fnSetTimeOut";
inline constexpr char kFunction03[] = "fnFunction03";
inline constexpr char kFunction06[] = "fnFunction06";
inline constexpr char kLastOutcome[] = "fnLastOutcome";
inline constexpr char kLastOpen[] = "fnLastOpen";
inline constexpr char kPortDevice[] = "fnPortDevice";
inline constexpr char kProbe03[] = "fnProbe03";
inline constexpr char kLastException[] = "fnLastException";
inline constexpr char kLastStray[] = "fnLastStray";
inline constexpr char kSetLine[] = "fnSetLine";
inline constexpr char kLineInfo[] = "fnLineInfo";
} // namespace link_entry

// The library file by its bare name: the caller's RUNPATH ($ORIGIN) finds the copy beside it. A
// sanitizer runtime intercepts dlopen and searches as if it had been the caller, without our
// RUNPATH, so the running program's own directory is tried as well. A name with a directory in
// it is opened as it stands. Null when the library cannot be loaded.
void* OpenLinkLibrary(const std::string& name);

// One fnFunction03 or fnFunction06 exchange.
struct LinkExchange {
    int result = 0; // 1 = completed (a value, a confirmation or an exception), 0 = no valid answer
    // A read's value, only when one came from the relay: a completed read is asked what became of
    // it (fnLastOutcome), since an exception answer completes it too, without a value.
    std::optional<std::uint16_t> value;
};

class LinkSession {
public:
    // Told of every entry point that the library lacks, with the text and caption of the
    // program's box about it.
    using MissingEntryReport = std::function<void(const std::string& text, const std::string& caption)>;

    explicit LinkSession(MissingEntryReport reportMissing);
    ~LinkSession();
    LinkSession(const LinkSession&) = delete;
    LinkSession& operator=(const LinkSession&) = delete;

    // False with `error` (the loader's reason) set when the library cannot be loaded.
    bool Load(const std::string& name, std::string* error = nullptr);
    // Lets the library go; the port is not closed here (the library keeps its state).
    void Unload();
    bool Loaded() const { return library != nullptr; }

    // The entry point `name`, looked up now; null (reported) when the library lacks it.
    void* Find(const char* name);
    template <class Function>
    Function FindAs(const char* name)
    {
        return reinterpret_cast<Function>(Find(name));
    }

    // Each call below looks its entry point up now; nothing when it is missing (reported).
    std::optional<int> SetOwner(KelvoMessageOwner* owner);
    std::optional<int> Open(int port, int baudIndex, int dataBitsIndex, int stopBitsIndex, int parityIndex);
    // A network line by its URL (fnURL_Open), as a COM link to it would be opened.
    std::optional<int> OpenUrl(const std::string& url, int baudIndex, int dataBitsIndex, int stopBitsIndex,
                               int parityIndex);
    std::optional<int> SetDelays(int readDelayMs, int writeDelayMs);
    std::optional<int> Close();
    std::optional<LinkExchange> Read(int slaveAddress, int registerAddress);
    std::optional<LinkExchange> Write(int slaveAddress, int registerAddress, int value);
    // What became of the last exchange (KELVO_OUTCOME_*).
    std::optional<int> LastOutcome();
    // What became of the last fnCOM_Open.
    std::optional<KelvoOpenReport> LastOpen();
    // The device path or URL that COM<port> names right now.
    std::optional<std::string> PortDevice(int port);

    // A bus scan's probe (fnProbe03): the outcome (KELVO_OUTCOME_*), the value with ANSWERED, the
    // device's exception code with EXCEPTION.
    struct Probe {
        int outcome = KELVO_OUTCOME_NONE;
        std::uint16_t value = 0;
        int exceptionCode = 0;
        int stray = -1; // the first byte of bytes met that were no answer (fnLastStray), -1 none
    };
    std::optional<Probe> ProbeRead(int slaveAddress, int registerAddress, int windowMs);
    // New line settings on the open line (fnSetLine): 0 = set, 1 = refused or no port.
    std::optional<int> SetLine(int baudIndex, int dataBitsIndex, int stopBitsIndex, int parityIndex);
    // What the library knows of the open line (fnLineInfo); nothing also when no port is open.
    std::optional<KelvoLineInfo> LineInfo();

private:
    MissingEntryReport reportMissing;
    void* library = nullptr;
};

} // namespace kelvo
