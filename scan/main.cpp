// kelvo-scan: at which address, speed, parity and stop bits does a device answer on this line?
// The bus scan of monitor/bus_scan.h with a command line: what it finds goes to standard output as
// it is found, its progress to a terminal's standard error, and Ctrl+C ends it at once with what
// was found so far.
#include "bus_scan.h"
#include "line_choices.h"
#include "network_schemes.h"
#include "number_text.h"
#include "relay_decode.h"
#include "scan_command.h"
#include "settings_file.h"
#include "settings_record.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace kelvo;
using scan::LineSetting;

// Exit statuses.
constexpr int kExitFound = 0;
// Also returned when a stop signal ends the scan before any device is found.
constexpr int kExitNothing = 1;
// Returned both when the link library fails to load and when the scan reports that the line could
// not be opened.
constexpr int kExitNotOpened = 2;
constexpr int kExitUsage = 64; // the command line is refused (sysexits' EX_USAGE)

// Highest serial port number that --port accepts, with or without the COM prefix.
constexpr int kMaxPort = 255;
// Bounds of --address; the default range covers all of them.
constexpr int kLowestAddress = 1;
constexpr int kHighestAddress = 247;

constexpr char kDescription[] =
    "Finds the devices on a line: at which bus address, speed, parity and stop bits each answers, and\n"
    "whether it answers the relay's registers as this relay does (kind relay) or is another Modbus\n"
    "device (kind other).\n"
    "\n"
    "Tried first: the settings in use (the line and address of Kelvo.dat where Kelvo finds it, or of\n"
    "--settings-dir), then the defaults (2400 bit/s, parity none, 1 stop bit, address 1); then the\n"
    "other speeds and parities, parity none first, addresses 1 to 10 at every setting before the\n"
    "others. Where a device answers, every address of that setting is tried and the scan ends: the\n"
    "relays of one line share its setting.\n"
    "\n"
    "Stop bits: a receiver checks only the first stop bit, so one stop bit finds a relay set to 1 or 2.\n"
    "The scan tries 2 stop bits only when --stop-bits lists them.";

constexpr char kFooter[] =
    "Exit status: 0 when a device was found, 1 when nothing answered (or Ctrl+C came first),\n"
    "2 when the line could not be opened (a port held by Kelvo or kelvo-log is not scanned),\n"
    "64 for a command line it refuses.\n"
    "\n"
    "Example: kelvo-scan --port COM3\n"
    "         kelvo-scan --port rfc2217://10.0.0.5:4001 --address 1-10 --json";

// Stored by the signal handler and passed to scan::Run. The static_assert below guarantees a
// lock-free atomic, which is what a signal handler may store to.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// C linkage for use with sigaction; it only sets the flag, leaving all output and cleanup to main.
extern "C" void OnStopSignal(int) { stopRequested.store(true); }

// The lists hold indexes into the line tables, not raw speeds or bit counts, and an empty list
// means any value. A network line sets url and leaves port at 0.
struct Options {
    int port = 0;
    std::string url;
    std::vector<int> bauds, parities, stops;
    int firstAddress = kLowestAddress;
    int lastAddress = kHighestAddress;
    bool json = false;
    std::optional<std::string> settingsDirectory;
    bool noSettings = false;
    std::optional<int> latencyMs;
    std::string library = "libKelvoLink.so";
};

// An empty result means the text is not a whole number.
std::optional<int> ParseInteger(std::string_view text) { return NumberOfText<int>(text); }

// A comma list, each item found by `index`.
template <class Index>
bool ParseList(std::string_view text, std::vector<int>& into, Index index)
{
    // Clearing first makes a repeated option replace the earlier list instead of adding to it.
    into.clear();
    std::set<int> seen;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::optional<int> item = index(text.substr(0, comma));
        // A duplicate is refused as well as an unknown item: "9600,9600" fails, while "9600,19200"
        // yields two indexes in the order given.
        if (!item || !seen.insert(*item).second)
            return false;
        into.push_back(*item);
        if (comma == std::string_view::npos)
            return true;
        text.remove_prefix(comma + 1);
    }
}

// Maps a speed to its position in kBaudRates; non-numeric text or an unlisted speed gives nullopt.
std::optional<int> BaudIndex(std::string_view text)
{
    const std::optional<int> baud = ParseInteger(text);
    for (std::size_t i = 0; baud && i < line::kBaudRates.size(); ++i) {
        if (line::kBaudRates[i] == *baud)
            return int(i);
    }
    return std::nullopt;
}

std::optional<int> ParityIndex(std::string_view text)
{
    // Exact match against the table's names, so the comparison is case-sensitive.
    for (std::size_t i = 0; i < line::kParityNames.size(); ++i) {
        if (line::kParityNames[i] == text)
            return int(i);
    }
    return std::nullopt;
}

std::optional<int> StopBitsIndex(std::string_view text)
{
    const std::optional<int> bits = ParseInteger(text);
    for (std::size_t i = 0; bits && i < line::kStopBits.size(); ++i) {
        if (line::kStopBits[i] == *bits)
            return int(i);
    }
    return std::nullopt;
}

// Any network scheme prefix followed by at least one character is kept whole as the URL, and the
// port number is not parsed.
bool ParsePort(std::string_view text, Options& options)
{
    for (const link::NetworkSchemeName& scheme : link::kNetworkSchemes) {
        if (text.starts_with(scheme.prefix) && text.size() > scheme.prefix.size()) {
            options.url = std::string(text);
            return true;
        }
    }
    // The prefix is stripped only in all upper or all lower case: "COM3", "com3" and "3" all give
    // port 3. "Com3" or a bare "COM" keeps its letters and fails the number parse.
    if (text.size() > 3 && (text.substr(0, 3) == "COM" || text.substr(0, 3) == "com"))
        text.remove_prefix(3);
    const std::optional<int> port = ParseInteger(text);
    // Accepted ports run from 1 to kMaxPort.
    if (!port || *port < 1 || *port > kMaxPort)
        return false;
    options.port = *port;
    return true;
}

// "5", "1-10".
bool ParseRange(std::string_view text, Options& options)
{
    const std::size_t dash = text.find('-');
    const std::optional<int> first = ParseInteger(text.substr(0, dash));
    // Without a dash the single number is both ends: "5" gives 5 to 5.
    const std::optional<int> last = dash == std::string_view::npos ? first : ParseInteger(text.substr(dash + 1));
    // Checking the lower end of first and the upper end of last is enough, because first <= last
    // holds both inside the range; "10-1" and "0-5" are refused.
    if (!first || !last || *first < kLowestAddress || *last > kHighestAddress || *first > *last)
        return false;
    options.firstAddress = *first;
    options.lastAddress = *last;
    return true;
}

void Declare(CLI::App& app, Options& options)
{
    app.description(kDescription);
    app.footer(kFooter);
    app.get_formatter()->column_width(26);
    // Each option is a string callback that stores into options through its parser. A false result
    // throws CLI::ValidationError, which app.parse reports as a usage error.
    const auto option = [&](const char* name, const char* value, const std::string& meaning, auto parse) {
        return app
            .add_option_function<std::string>(
                name,
                [name, parse](const std::string& text) {
                    if (!parse(text))
                        throw CLI::ValidationError("invalid value '" + text + "' for " + name);
                },
                meaning)
            ->type_name(value);
    };
    option("--port", "COMn|URL",
           "the line: a serial port (COM1 .. COM255, or just the number), or a network line: " +
               link::NetworkLineForms("HOST", "PORT", "or") +
               " (a Modbus TCP gateway has no line settings: unit ids only)",
           [&options](const std::string& text) { return ParsePort(text, options); })
        ->required();
    option("--baud", "LIST", "speeds to try, e.g. 9600,19200 (default: any of " + line::BaudRateList() + ")",
           [&options](const std::string& text) { return ParseList(text, options.bauds, BaudIndex); });
    option("--parity", "LIST", "parities to try (default: any of " + line::ParityList() + ")",
           [&options](const std::string& text) { return ParseList(text, options.parities, ParityIndex); });
    option("--stop-bits", "LIST", "stop bits to try: 1, 2 or 1,2 (default 1, which hears a relay at either)",
           [&options](const std::string& text) { return ParseList(text, options.stops, StopBitsIndex); });
    option("--address", "RANGE", "bus addresses to try, e.g. 1-10 or 5 (default 1-247)",
           [&options](const std::string& text) { return ParseRange(text, options); });
    app.add_flag("--json", options.json,
                 "one JSON object a device: address, baud, parity (none|even|odd), stop_bits, kind (relay|other)");
    option("--settings-dir", "DIR", "read the settings in use from Kelvo.dat in DIR instead of where Kelvo finds it",
           [&options](const std::string& text) {
               options.settingsDirectory = text;
               // An empty directory is refused, although the text has already been stored.
               return !text.empty();
           });
    app.add_flag("--no-settings", options.noSettings, "try no settings in use, only the defaults first");
    option("--latency", "MS",
           "what the line adds to an answer, added to every probe's wait (default: what the library knows: a\n"
           "USB adapter's latency timer, a network line's round trip)",
           [&options](const std::string& text) {
               options.latencyMs = ParseInteger(text);
               // Only 0 to 1000 ms is accepted.
               return options.latencyMs && *options.latencyMs >= 0 && *options.latencyMs <= 1000;
           });
}

// "9600 bit/s, parity none, 1 stop bit".
std::string SettingText(const LineSetting& line)
{
    // The indexes are used unchecked and must already lie within the line tables.
    const int stops = line::kStopBits[std::size_t(line.stopBitsIndex)];
    return std::to_string(line::kBaudRates[std::size_t(line.baudIndex)]) + " bit/s, parity " +
           std::string(line::kParityNames[std::size_t(line.parityIndex)]) + ", " + std::to_string(stops) +
           (stops == 1 ? " stop bit" : " stop bits");
}

// "9600 8N1".
std::string ShortSetting(const LineSetting& line)
{
    // The data bits are always shown as 8, and parity is its name's first letter in upper case:
    // baud 9600, parity "none" and 1 stop bit give "9600 8N1".
    return std::to_string(line::kBaudRates[std::size_t(line.baudIndex)]) + " 8" +
           char(std::toupper(line::kParityNames[std::size_t(line.parityIndex)][0])) +
           std::to_string(line::kStopBits[std::size_t(line.stopBitsIndex)]);
}

std::string Clock(std::chrono::milliseconds time)
{
    // Milliseconds are truncated to whole seconds: 125400 ms gives "2:05".
    const long seconds = long(time.count() / 1000);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
    return text;
}

void PrintDevice(const scan::FoundDevice& device, bool json, bool gateway)
{
    const char* kind = device.kind == scan::DeviceKind::Relay ? "relay" : "other";
    // One compact JSON object per line, flushed by endl so that each device appears as it is
    // found.
    if (json) {
        const nlohmann::json object = {
            {"address", device.address},
            {"baud", line::kBaudRates[std::size_t(device.line.baudIndex)]},
            {"parity", std::string(line::kParityNames[std::size_t(device.line.parityIndex)])},
            {"stop_bits", line::kStopBits[std::size_t(device.line.stopBitsIndex)]},
            {"kind", kind},
        };
        std::cout << object.dump() << std::endl;
        return;
    }
    // Behind a Modbus TCP gateway the line settings mean nothing, so only the unit id is reported.
    std::cout << "address " << device.address << ": " << (gateway ? "unit id behind the gateway" : SettingText(device.line))
              << ", " << kind
              << (device.kind == scan::DeviceKind::Relay ? " (answers the relay's registers as this relay does)"
                                                          : " (a Modbus device that does not answer as this relay does)")
              << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    CLI::App app("", scan::kScanToolName);
    Declare(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // app.exit prints the help or the error and returns 0 for a help request, so --help exits
        // with 0 and any refusal with 64.
        const int status = app.exit(error);
        return status == 0 ? kExitFound : kExitUsage;
    }

    // Ctrl+C and a stop from a service manager end the scan before its next probe.
    struct sigaction stop {};
    // The handler is installed with an empty mask and no flags for both SIGINT and SIGTERM.
    stop.sa_handler = &OnStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);

    scan::ScanTarget target{options.port, options.url};
    scan::ScanPlan plan;
    // An empty list admits every index, matching the meaning of an option that was not given.
    const auto within = [](const std::vector<int>& list, int index) {
        return list.empty() || std::find(list.begin(), list.end(), index) != list.end();
    };
    const auto addKnown = [&](const SettingsRecord& record) {
        const LineSetting line{record.baudIndex, record.parityIndex, record.stopBitsIndex};
        // A record whose indexes fall outside the tables is skipped rather than used to index
        // them. The user's lists also filter these candidates, so --baud and the other lists bind
        // the first tries too.
        const bool listed = line.baudIndex >= 0 && line.baudIndex < int(line::kBaudRates.size()) &&
                            line.parityIndex >= 0 && line.parityIndex < int(line::kParityNames.size()) &&
                            line.stopBitsIndex >= 0 && line.stopBitsIndex < int(line::kStopBits.size());
        if (listed && within(options.bauds, line.baudIndex) && within(options.parities, line.parityIndex) &&
            within(options.stops, line.stopBitsIndex))
            plan.first.push_back({line, int(SlaveAddress(record.deviceAddress))});
    };
    if (!options.noSettings) {
        // Starts from the defaults, but it is used only when reading the settings succeeds.
        SettingsRecord inUse = DefaultSettingsRecord();
        const bool read = options.settingsDirectory ? ReadSettings(inUse, *options.settingsDirectory)
                                                    : LoadSettings(inUse);
        if (read)
            addKnown(inUse);
    }
    addKnown(DefaultSettingsRecord());
    plan.baudIndexes = options.bauds;
    plan.parityIndexes = options.parities;
    plan.stopBitsIndexes = options.stops;
    plan.firstAddress = options.firstAddress;
    plan.lastAddress = options.lastAddress;
    // Without --latency the plan keeps its own default.
    if (options.latencyMs)
        plan.latency = std::chrono::milliseconds(*options.latencyMs);

    const std::string lineName = options.url.empty() ? "COM" + std::to_string(options.port) : options.url;
    // Only this scheme is treated as a gateway; it changes the wording of the progress and
    // results, not the plan.
    const bool gateway = options.url.starts_with("modbus-tcp://");
    // The library's messages go to standard error, keeping standard output for found devices.
    LinkSession session([](const std::string& text, const std::string&) {
        std::cerr << scan::kScanToolName << ": " << text << std::endl;
    });
    std::string loadError;
    if (!session.Load(options.library, &loadError)) {
        std::cerr << scan::kScanToolName << ": " << loadError << std::endl;
        return kExitNotOpened;
    }

    // Progress is shown only when standard error is a terminal, so a redirected standard error
    // never receives escape codes.
    const bool terminal = isatty(STDERR_FILENO) == 1;
    bool progressShown = false;
    scan::ScanCallbacks callbacks;
    if (terminal) {
        callbacks.progress = [&](const scan::ScanProgress& progress) {
            // "\r\033[K" returns to the start of the line and erases it, so each progress report
            // overwrites the last one on a single line.
            std::cerr << "\r\033[K" << (gateway ? std::string("unit id") : ShortSetting(progress.line) + "  address")
                      << ' ' << progress.address << "  " << Clock(progress.elapsed) << " elapsed, "
                      << Clock(progress.remaining) << " at most left  (Ctrl+C stops)" << std::flush;
            progressShown = true;
        };
    }
    // The progress line is erased before a device is printed and again after the scan, so that
    // results never share its line.
    const auto clearProgress = [&] {
        if (progressShown)
            std::cerr << "\r\033[K" << std::flush;
        progressShown = false;
    };
    callbacks.found = [&](const scan::FoundDevice& device) {
        clearProgress();
        PrintDevice(device, options.json, gateway);
    };

    // Blocks until the scan ends, calling the callbacks on this thread as it goes.
    const scan::ScanResult result = scan::Run(session, target, plan, callbacks, stopRequested);
    clearProgress();
    switch (result.end) {
    case scan::ScanEnd::OpenFailed:
    // Both ends lead to the same message and exit status, with the library's message attached when
    // one is given.
    case scan::ScanEnd::LibraryMissing: {
        std::cerr << scan::kScanToolName << ": " << lineName << " could not be opened";
        if (!result.openMessage.empty())
            std::cerr << ": " << result.openMessage;
        std::cerr << std::endl;
        if (result.openReport && result.openReport->cause == KELVO_OPEN_IN_USE) {
            std::string holders;
            // The count is capped at KELVO_HOLDERS_MAX, so the loop stays within the holders
            // array.
            for (int i = 0; i < std::min(result.openReport->holderCount, KELVO_HOLDERS_MAX); ++i)
                holders += (holders.empty() ? "" : ", ") + std::string(result.openReport->holders[i].command) +
                           " (PID " + std::to_string(result.openReport->holders[i].pid) + ")";
            std::cerr << scan::kScanToolName << ": " << lineName << " is held by "
                      << (holders.empty() ? std::string("another program") : holders)
                      << ": not scanned; stop it to scan the line" << std::endl;
        }
        return kExitNotOpened;
    }
    // A stop still falls through: if devices were found before the signal, the exit status is 0.
    case scan::ScanEnd::Stopped:
        std::cerr << scan::kScanToolName << ": stopped; " << result.found.size()
                  << (result.found.size() == 1 ? " device" : " devices") << " found so far" << std::endl;
        break;
    case scan::ScanEnd::NothingFound:
    case scan::ScanEnd::Found: break;
    }
    if (result.found.empty()) {
        // After a stop, the stop message already explains why nothing was found.
        if (result.end != scan::ScanEnd::Stopped)
            std::cerr << scan::kScanToolName << ": nothing answered on " << lineName << std::endl;
        // Lists the settings at which unreadable bytes arrived, to hint at a device at another
        // setting.
        if (!result.heardSomething.empty()) {
            std::string settings;
            for (const LineSetting& line : result.heardSomething)
                settings += (settings.empty() ? "" : "; ") + SettingText(line);
            std::cerr << scan::kScanToolName << ": bytes that were no valid answer came at " << settings
                      << " (a device at another setting, noise, or a second master on the line)" << std::endl;
        }
        return kExitNothing;
    }
    return kExitFound;
}
