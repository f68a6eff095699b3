// The serial line as kelvo-log holds it: the program's own link session with no window, whose
// messages become lines on standard error. What became of an open or a read is the library's
// answer through its interface; the messages are only passed on to the reader.
#pragma once

#include "link_session.h"
#include "read_failure.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::log {

// One try to open the port.
struct PortOpening {
    enum class Result { Open, Held, Failed };
    Result result = Result::Failed;
    int cause = KELVO_OPEN_NONE;            // KELVO_OPEN_*, as the library tells it
    int systemError = 0;                    // the errno of the step that failed, as the library tells it
    std::string devicePath;                 // the device or URL that was tried
    std::string holders;                    // "Kelvo (PID 812), ...": who holds a port in use
    std::vector<std::string> messages;      // the library's box of a failed open (its own words, not ours)
};

class LinePort {
public:
    LinePort();
    LinePort(const LinePort&) = delete;
    LinePort& operator=(const LinePort&) = delete;
    ~LinePort();

    // False with `error` set when the library cannot be loaded.
    bool Load(const std::string& name, std::string& error);

    // The device COM<port> names right now, as the library finds it (a network line's URL for a
    // link to one); `url` itself when the line is given by its URL; empty when it cannot say.
    std::string DevicePath(int port, const std::string& url = {});

    // fnCOM_Open (fnURL_Open for a non-empty `url`) and fnSetTimeOut. What became of a failed
    // open is the library's report, for the caller to say in its own words once.
    PortOpening Open(int port, const std::string& url, int baudIndex, int dataBitsIndex, int stopBitsIndex, int parityIndex, int readDelayMs,
                     int writeDelayMs);
    void Close();
    // Whether the device the port was opened on is still where COM<port> leads. A hung-up
    // pseudo-terminal reads as silence rather than as an error, and an adapter's device node
    // can vanish and come back as another; either way the open port leads nowhere.
    bool DeviceStillThere();
    // The device the port was opened on (a network line's URL).
    const std::string& OpenDevicePath() const { return openPath; }
    // Whether the open port is a network line: what the library opened is a URL, not a device.
    bool NetworkLine() const { return openPath.find("://") != std::string::npos; }

    // Whether the library has what a round of reads needs (each missing entry point said).
    bool CanRead();
    // One fnFunction03 transaction; nothing when no value came.
    std::optional<std::uint16_t> Read(int slaveAddress, std::uint16_t registerAddress);
    // What became of the last transaction (KELVO_OUTCOME_*).
    int LastOutcome();
    // The same, as the metrics count it; asked right after a Read that brought no value.
    ReadFailure LastFailure();

private:
    static void ShowMessage(KelvoMessageOwner* owner, const char* text, const char* caption, unsigned int type);
    void Report(const std::string& line);

    LinkSession session;
    KelvoMessageOwner owner{};
    bool portOpen = false;
    std::vector<std::string>* held = nullptr;
    int openPort = 0;
    std::string openUrl;
    std::string openPath;
    std::optional<dev_t> openDevice;
};

// "Kelvo (PID 812), kelvo-log (PID 90)": the holders the library found, as a person reads them.
std::string HolderNames(const KelvoOpenReport& report);

// One line for standard error: "caption: text" with the library's line breaks made blanks.
std::string MessageLine(const char* caption, const char* text);

} // namespace kelvo::log
