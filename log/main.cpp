// kelvo-log: watches the relays of one serial line without a desktop. It runs the program's own
// poll cycle over the same link library, writes a CSV row per relay and cycle, reports alarm
// episodes on standard error and serves the latest state to Prometheus. One thread polls;
// prometheus-cpp answers scrapes on its own.
#include "csv_history.h"
#include "link_session.h"
#include "log_options.h"
#include "metrics.h"
#include "relay_watch.h"
#include "settings_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::log {

namespace {

// How often a port that is held by another program, or missing, is tried again.
constexpr std::chrono::seconds kRetryPeriod{3};

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

std::atomic<int> stopRequested{0};
int wakePipe[2] = {-1, -1};

void OnStopSignal(int)
{
    stopRequested.store(1);
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
}

bool InstallSignals()
{
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::signal(SIGPIPE, SIG_IGN);
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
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
    void Failed(LinkSession::OpenResult result, int port, const std::string& devicePath,
                const std::vector<std::string>& messages)
    {
        std::string report;
        if (result == LinkSession::OpenResult::Held) {
            report = "COM" + std::to_string(port) + " (" + devicePath
                + ") is in use by another program, probably Kelvo; it is not taken away, trying again every "
                + std::to_string(kRetryPeriod.count()) + " s";
        } else {
            for (const std::string& message : messages)
                report += (report.empty() ? "" : "\n") + message;
        }
        if (last && report == *last)
            return;
        last = report;
        if (result == LinkSession::OpenResult::Held) {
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
        Say("COM" + std::to_string(port) + " is open");
        last.reset();
    }

private:
    std::optional<std::string> last;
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

int Run(const LogOptions& options)
{
    LinkSession link;
    std::string error;
    if (!link.Load(options.libraryName, error)) {
        Say(error);
        return kExitFailure;
    }
    Metrics metrics;
    if (!metrics.Listen(options.listen, error)) {
        Say(error);
        return kExitFailure;
    }
    CsvHistory history(options.csvDirectory);
    std::vector<RelayWatch> relays(options.addresses.begin(), options.addresses.end());
    Say("watching relay(s) " + AddressList(options.addresses) + " on COM" + std::to_string(options.port)
        + "; history in " + options.csvDirectory + "; metrics on http://" + options.listen + "/metrics (port "
        + std::to_string(metrics.Port()) + ")");

    PortReports portReports;
    std::string lastWriteError;
    bool portOpen = false;
    const auto stopped = [] { return stopRequested.load() != 0; };
    while (!stopped()) {
        const auto roundStart = std::chrono::steady_clock::now();
        if (!portOpen) {
            std::vector<std::string> messages;
            std::string devicePath;
            const LinkSession::OpenResult result =
                link.Open(options.port, options.baudIndex, options.dataBitsIndex, options.stopBitsIndex,
                          options.parityIndex, options.readDelayMs, options.writeDelayMs, messages, devicePath);
            if (result != LinkSession::OpenResult::Open) {
                portReports.Failed(result, options.port, devicePath, messages);
                WaitUntil(roundStart + kRetryPeriod);
                continue;
            }
            portReports.Opened(options.port);
            portOpen = true;
        }
        const KelvoFunction03Fn read03 = link.BindRead();
        if (read03 == nullptr)
            return kExitFailure;
        for (RelayWatch& relay : relays) {
            const auto read = [&](std::uint16_t reg) { return link.Read(read03, relay.Address(), reg); };
            const std::optional<CycleRecord> record = relay.Poll(read, stopped, [&] { return link.LastFailure(); });
            if (!record)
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
            ReportEpisodes(*record, relay.Episodes(*record));
        }
        WaitUntil(roundStart + std::chrono::milliseconds(options.intervalMs));
    }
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
        std::fputs(kUsageText, stdout);
        return kExitOk;
    }
    if (!InstallSignals()) {
        std::perror("kelvo-log: signals");
        return kExitFailure;
    }
    kelvo::SettingsRecord record{};
    if (parsed.settingsDirectory)
        kelvo::LoadSettings(record, *parsed.settingsDirectory);
    else
        kelvo::LoadSettings(record);
    LogOptions options = OptionsFromSettings(record);
    ApplyOverrides(parsed, options);
    return Run(options);
}
