// kelvo-log: watches the relays of one serial line without a desktop. It runs the program's own
// poll cycle over the same link library, writes a CSV row per relay and cycle, reports alarm
// episodes on standard error and serves the latest state to Prometheus and to a status page. One
// thread polls; the HTTP server's workers answer on their own; a watchdog thread takes the stop
// signals and sees that the process ends in time even when a call into the line does not return.
#include "csv_history.h"
#include "http_server.h"
#include "instance_lock.h"
#include "line_port.h"
#include "log_options.h"
#include "metrics.h"
#include "program_directory.h"
#include "relay_watch.h"
#include "settings_file.h"
#include "status_page.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvo::log {

namespace {

// How often a port that is held by another program, or missing, is tried again.
constexpr std::chrono::seconds kRetryPeriod{3};

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// From a stop request to the end of the process at the latest, a little under the second that
// --help promises: the poll loop stops before the next read, and the watchdog ends the process
// when the read under way (up to the read delay and the library's read window) or the closing
// of the port (a send queue that never drains) takes longer.
constexpr std::chrono::milliseconds kStopGrace{900};

std::atomic<int> stopRequested{0};
int wakePipe[2] = {-1, -1};

sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

// The watchdog: takes SIGTERM and SIGINT (blocked in every other thread), asks the poll loop to
// stop, gives it kStopGrace to end on its own, then ends the process. Every row written is whole,
// being one write(), and stays in the file: the end of a process loses nothing the kernel has
// (what a power cut may lose is bounded by the history's own syncs; waiting for the disk here
// would put no bound on the stop). A thread of its own sees the signal at once, whatever call
// the poll loop is in.
void WatchForStop()
{
    const sigset_t signals = StopSignals();
    int signal = 0;
    while (::sigwait(&signals, &signal) != 0) {
    }
    stopRequested.store(1);
    const char byte = 0;
    [[maybe_unused]] const ssize_t woken = ::write(wakePipe[1], &byte, 1);
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(deadline - now);
    static const char kLine[] = "kelvo-log: the serial line did not let go in time; ended without closing it\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    ::_exit(kExitOk);
}

// Before any other thread starts, so that all of them inherit the blocked stop signals.
bool InstallSignals()
{
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    ::signal(SIGPIPE, SIG_IGN);
    const sigset_t signals = StopSignals();
    if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0)
        return false;
    std::thread(&WatchForStop).detach();
    return true;
}

// Sleeps until `deadline` or a stop signal, whichever comes first.
void WaitUntil(std::chrono::steady_clock::time_point deadline)
{
    while (stopRequested.load() == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd wake{wakePipe[0], POLLIN, 0};
        ::poll(&wake, 1, int(left.count()));
    }
}

void Say(const std::string& line)
{
    const std::string whole = "kelvo-log: " + line + "\n";
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
}

std::string LineName(int port) { return "COM" + std::to_string(port); }

std::string AddressList(const std::vector<int>& addresses)
{
    std::string list;
    for (int address : addresses)
        list += (list.empty() ? "" : ",") + std::to_string(address);
    return list;
}

// Reports a port that cannot be had once for as long as the reason stays the same.
class PortReports {
public:
    void Failed(int port, const PortOpening& opening)
    {
        const bool held = opening.result == PortOpening::Result::Held;
        std::string report;
        if (held) {
            report = "COM" + std::to_string(port) + " (" + opening.devicePath + ") is in use by another program"
                + (opening.holders.empty() ? "" : ": " + opening.holders) + "; it is not taken away, trying again every "
                + std::to_string(kRetryPeriod.count()) + " s";
        } else {
            for (const std::string& message : opening.messages)
                report += (report.empty() ? "" : "\n") + message;
        }
        if (gone || (last && report == *last))
            return;
        last = report;
        if (held) {
            Say(report);
        } else {
            if (!report.empty())
                std::fprintf(stderr, "%s\n", report.c_str());
            Say("COM" + std::to_string(port) + " cannot be opened; trying again every "
                + std::to_string(kRetryPeriod.count()) + " s");
        }
    }
    void Opened(int port)
    {
        Say(LineName(port) + " is open");
        last.reset();
        gone = false;
    }
    // The device went away under an open port: said once, and the failed opens that follow
    // until it is back are the same news.
    void Gone(int port, const std::string& devicePath)
    {
        Say(LineName(port) + " (" + devicePath + ") is gone; the port is closed, trying again every "
            + std::to_string(kRetryPeriod.count()) + " s");
        gone = true;
    }

private:
    std::optional<std::string> last;
    bool gone = false;
};

void ReportEpisodes(const CycleRecord& record, const std::vector<EpisodeEvent>& events)
{
    if (events.empty())
        return;
    const std::string time = IsoLocalTime(record.time);
    std::string lines;
    for (const EpisodeEvent& event : events) {
        lines += time + " relay " + std::to_string(record.address) + " sensor " + std::to_string(event.sensor) + " "
            + KindName(event.kind) + (event.edge == EpisodeEdge::Start ? ": episode start\n" : ": episode end\n");
    }
    std::fwrite(lines.data(), 1, lines.size(), stderr);
    std::fflush(stderr);
}

// Every relay of the line is down at once: the port is gone, and no cycle of any of them can run.
void MarkLineDown(Metrics& metrics, StatusPage& page, const std::vector<RelayWatch>& relays, int goneAt)
{
    for (const RelayWatch& relay : relays) {
        CycleRecord down;
        down.address = relay.Address();
        down.time = std::chrono::system_clock::now();
        // The read that found the device gone failed; the others of the round were not tried.
        down.reads = down.failedReads = relay.Address() == goneAt ? 1 : 0;
        down.failedBy[static_cast<std::size_t>(ReadFailure::PortGone)] = down.failedReads;
        metrics.Record(down);
        page.Record(down);
    }
}

// Takes the line and the history directory for this process alone; false when another
// kelvo-log has either (said on standard error).
bool TakeLineAndHistory(const LogOptions& options, LinePort& link, InstanceLock& lock)
{
    std::string error;
    std::error_code made;
    std::filesystem::create_directories(options.csvDirectory, made);
    if (!lock.TakeLine(LineName(options.port), link.DevicePath(options.port), error)
        || !lock.TakeDirectory(options.csvDirectory, error)) {
        Say(error);
        return false;
    }
    return true;
}

int Run(const LogOptions& options)
{
    // The library first: it alone knows which device the line is.
    LinePort link;
    std::string error;
    if (!link.Load(options.libraryName, error)) {
        Say(error);
        return kExitFailure;
    }
    InstanceLock lock;
    if (!TakeLineAndHistory(options, link, lock))
        return kExitFailure;
    Metrics metrics;
    StatusPage page({LineName(options.port), options.addresses, options.csvDirectory,
                     std::chrono::milliseconds(options.intervalMs), KELVO_CHARTJS_PATH});
    // Declared after what it serves, so it stops before they go.
    HttpServer server;
    metrics.Serve(server);
    page.Serve(server);
    std::vector<std::string> warnings;
    if (!options.webConfigFile.empty() && !server.UseWebConfig(options.webConfigFile, warnings, error)) {
        Say(error);
        return kExitFailure;
    }
    for (const std::string& warning : warnings)
        Say(warning);
    if (!server.Listen(options.listen, error)) {
        Say(error);
        return kExitFailure;
    }
    CsvHistory history(options.csvDirectory, LineName(options.port), &Say);
    std::vector<RelayWatch> relays(options.addresses.begin(), options.addresses.end());
    Say("watching relay(s) " + AddressList(options.addresses) + " on " + LineName(options.port) + "; history in "
        + options.csvDirectory + "; metrics on " + server.Scheme() + "://" + options.listen + "/metrics (port "
        + std::to_string(server.Port()) + "), status page on " + server.Scheme() + "://" + options.listen + "/");

    PortReports portReports;
    std::string lastWriteError;
    bool portOpen = false;
    const auto stopped = [] { return stopRequested.load() != 0; };
    while (!stopped()) {
        const auto roundStart = std::chrono::steady_clock::now();
        if (!portOpen) {
            const PortOpening opening =
                link.Open(options.port, options.baudIndex, options.dataBitsIndex, options.stopBitsIndex,
                          options.parityIndex, options.readDelayMs, options.writeDelayMs);
            if (opening.result != PortOpening::Result::Open) {
                portReports.Failed(options.port, opening);
                WaitUntil(roundStart + kRetryPeriod);
                continue;
            }
            portReports.Opened(options.port);
            portOpen = true;
        }
        if (!link.CanRead())
            return kExitFailure;
        int goneAt = 0;
        const auto ended = [&] { return stopped() || goneAt != 0; };
        for (RelayWatch& relay : relays) {
            const auto read = [&](std::uint16_t reg) {
                const std::optional<std::uint16_t> value = link.Read(relay.Address(), reg);
                const int outcome = link.LastOutcome();
                if (outcome == KELVO_OUTCOME_PORT_GONE
                    || (outcome != KELVO_OUTCOME_ANSWERED && outcome != KELVO_OUTCOME_EXCEPTION
                        && !link.DeviceStillThere()))
                    goneAt = relay.Address();
                return value;
            };
            const std::optional<CycleRecord> record = relay.Poll(read, ended, [&] { return link.LastFailure(); });
            if (!record || goneAt != 0)
                break;
            if (!history.Append(*record, error)) {
                if (error != lastWriteError)
                    Say("history not written: " + error + "; polling goes on");
                lastWriteError = error;
            } else if (!lastWriteError.empty()) {
                Say("history is written again");
                lastWriteError.clear();
            }
            metrics.Record(*record);
            page.Record(*record);
            ReportEpisodes(*record, relay.Episodes(*record));
        }
        if (goneAt != 0) {
            MarkLineDown(metrics, page, relays, goneAt);
            portReports.Gone(options.port, link.OpenDevicePath());
            link.Close();
            portOpen = false;
            history.Sync();
            WaitUntil(std::chrono::steady_clock::now() + kRetryPeriod);
            continue;
        }
        const auto nextRound = roundStart + std::chrono::milliseconds(options.intervalMs);
        history.SyncDue(nextRound - std::chrono::steady_clock::now());
        WaitUntil(nextRound);
    }
    history.Sync();
    link.Close();
    // Every row is on disk and the port is closed. The metrics server's threads end with the
    // process: stopping them one by one takes the better part of a second.
    std::fflush(stderr);
    std::_Exit(kExitOk);
}

} // namespace

} // namespace kelvo::log

int main(int argc, char** argv)
{
    using namespace kelvo::log;
    const ParsedCommandLine parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "kelvo-log: %s\nTry 'kelvo-log --help'.\n", parsed.error.c_str());
        return kExitUsage;
    }
    if (parsed.help) {
        std::fputs(UsageText().c_str(), stdout);
        return kExitOk;
    }
    if (!InstallSignals()) {
        std::perror("kelvo-log: signals");
        return kExitFailure;
    }
    // Read only: Kelvo.dat belongs to the program, and this tool never writes it.
    const std::optional<std::string> programDirectory = kelvo::platform::ProgramDirectory();
    const std::string settingsDirectory = parsed.settingsDirectory
        ? *parsed.settingsDirectory
        : kelvo::SettingsDirectoryFor(programDirectory.value_or(""), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    kelvo::SettingsRecord record{};
    if (!kelvo::ReadSettings(record, settingsDirectory)) {
        const std::string directory = settingsDirectory.empty() ? std::string("(no settings directory)") : settingsDirectory;
        Say("no usable " + std::string(kelvo::kSettingsFileName) + " in " + directory
            + " (missing or damaged); the line settings are the defaults, changed by the options");
    }
    LogOptions options = OptionsFromSettings(record);
    ApplyOverrides(parsed, options);
    return Run(options);
}
