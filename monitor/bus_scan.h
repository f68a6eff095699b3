// The bus scan: at which address, speed, parity and stop bits does a device answer on a line?
// Written once, on the link library's C interface (through a LinkSession), for kelvo-scan and the
// settings dialog's "Найти реле..." alike. Nothing here knows of windows, terminals or threads: the
// caller runs Run on a thread of its choosing, is told of each probe and each find through
// callbacks on that thread, and stops the scan by setting the stop flag from anywhere.
//
// The library keeps one state per process: while a scan runs, nothing else may call it. The scan
// installs its own message owner (a scan shows no boxes) and gives the previous owner back when
// it ends.
#pragma once

#include "link_session.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::scan {

// One line setting, as list positions (line_choices.h): the settings record's own encoding.
struct LineSetting {
    int baudIndex = 0;
    int parityIndex = 0;
    int stopBitsIndex = 0;

    bool operator==(const LineSetting&) const = default;
};

// Where to scan: COM<comPort>, or a network line's URL when `url` is not empty.
struct ScanTarget {
    int comPort = 0;
    std::string url;
};

struct ScanPlan {
    // Tried first, in this order: the settings in use, then the defaults. Each with the address it
    // names, which is probed before any other at that setting.
    struct Known {
        LineSetting line;
        int address = 1;
    };
    std::vector<Known> first;
    // The candidates (empty: all of line_choices.h). The scan orders them itself.
    std::vector<int> baudIndexes;
    std::vector<int> parityIndexes;
    std::vector<int> stopBitsIndexes;
    // The addresses tried at every setting, inclusive, within 1 .. 247.
    int firstAddress = 1;
    int lastAddress = 247;
    // Added to every probe's wait for the line's own latency (an adapter's timer, a network's round
    // trip); nothing: what the library knows of the line.
    std::optional<std::chrono::milliseconds> latency;
    // The message owner given back to the library when the scan ends; null: the scan's own, which
    // shows nothing, stays.
    KelvoMessageOwner* previousOwner = nullptr;
};

// What answered at an address.
enum class DeviceKind {
    Relay, // every register of the relay's map read, each value within its encoding's range
    Other, // a Modbus device that answered, but not as this relay does
};

struct FoundDevice {
    int address = 0;
    LineSetting line; // for a Modbus TCP gateway the setting is that of the plan's first entry
    DeviceKind kind = DeviceKind::Other;
};

// Where the scan is: told before every probe.
struct ScanProgress {
    LineSetting line;
    int address = 0;
    int probesDone = 0;
    int probesPlanned = 0; // may grow when a setting where something answered is swept whole
    std::chrono::milliseconds elapsed{0};
    std::chrono::milliseconds remaining{0}; // the estimate of the probes still planned
};

enum class ScanEnd {
    Found,      // at least one device found
    NothingFound,
    Stopped,    // the stop flag ended it (what was found so far is in `found`)
    OpenFailed, // the line could not be opened: `openReport` says why
    LibraryMissing,
};

struct ScanResult {
    ScanEnd end = ScanEnd::NothingFound;
    std::vector<FoundDevice> found;
    // Settings where bytes came that were no valid answer (a device at another setting, noise).
    std::vector<LineSetting> heardSomething;
    std::optional<KelvoOpenReport> openReport; // with OpenFailed
    // With OpenFailed: the library's own account of the failed open (its message box's text, the
    // line breaks made spaces), for a tool to print as it stands.
    std::string openMessage;
};

struct ScanCallbacks {
    std::function<void(const ScanProgress&)> progress;
    std::function<void(const FoundDevice&)> found; // as soon as a device is confirmed
};

// Runs the scan to its end, or until `stop` becomes true (checked before every probe; a probe takes
// at most a few hundred milliseconds). The session must be loaded.
ScanResult Run(LinkSession& session, const ScanTarget& target, const ScanPlan& plan, const ScanCallbacks& callbacks,
               const std::atomic<bool>& stop);

} // namespace kelvo::scan
