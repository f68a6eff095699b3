// The link library as kelvo-log uses it: loaded by its bare name and bound by name at the
// moment of use, exactly as the program does, with no window: its messages become lines on
// standard error. Also tells a port that another program holds from one that is missing.
#pragma once

#include "KelvoLink.h"
#include "read_failure.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::log {

class LinkSession {
public:
    LinkSession();
    ~LinkSession();
    LinkSession(const LinkSession&) = delete;
    LinkSession& operator=(const LinkSession&) = delete;

    // dlopen by bare name (RUNPATH $ORIGIN finds the copy beside the tool), then the tool's own
    // directory. False with `error` set when it cannot be loaded.
    bool Load(const std::string& name, std::string& error);

    enum class OpenResult { Open, Held, Failed };
    // fnCOM_Open and fnSetTimeOut. The library's messages of a failed open are not written but
    // kept in `messages`, so that a caller trying again every few seconds reports once.
    OpenResult Open(int port, int baudIndex, int dataBitsIndex, int stopBitsIndex, int parityIndex,
                    int readDelayMs, int writeDelayMs, std::vector<std::string>& messages, std::string& devicePath);
    void Close();
    // Whether the device the port was opened on is still where COM<port> leads. A hung-up
    // pseudo-terminal reads as silence rather than as an error, and an adapter's device node
    // can vanish and come back as another; either way the open port leads nowhere.
    bool DeviceStillThere() const;
    // The device the port was opened on.
    const std::string& OpenDevicePath() const { return openPath; }

    // One fnFunction03 transaction; nothing when no value came: no valid answer, or a device
    // exception (the library has reported it, and it carries no value).
    KelvoFunction03Fn BindRead();
    // fnLastOutcome: what became of the last transaction (KELVO_OUTCOME_*).
    KelvoLastOutcomeFn BindLastOutcome();
    std::optional<std::uint16_t> Read(KelvoFunction03Fn read03, int slaveAddress, std::uint16_t registerAddress);
    // What became of the last transaction, through fnLastOutcome; asked right after a Read that
    // brought no value.
    ReadFailure LastFailure();

private:
    void* Find(const char* name);
    template <class Function>
    Function FindAs(const char* name)
    {
        return reinterpret_cast<Function>(Find(name));
    }
    static void ShowMessage(KelvoMessageOwner* owner, const char* text, const char* caption, unsigned int type);
    void Report(const std::string& line);

    void* library = nullptr;
    bool portOpen = false;
    KelvoMessageOwner owner{};
    int messagesShown = 0;
    std::vector<std::string>* held = nullptr;
    std::string openFailedPath; // from the library's message of the last failed open
    int openPort = 0;
    std::string openPath;
    std::optional<dev_t> openDevice;
};

// The device COM<port> names right now, as the link library finds it.
std::string PortDevicePath(int port);

// Whether another program has the device open for itself (the flock and TIOCEXCL that the link
// library takes). Only looks: a free port is let go at once.
bool DeviceHeldByAnother(const std::string& path);

// One line for standard error: "caption: text" with the library's line breaks made blanks.
std::string MessageLine(const char* caption, const char* text);

} // namespace kelvo::log
