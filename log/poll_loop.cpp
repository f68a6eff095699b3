#include "poll_loop.h"

#include "answer_reports.h"
#include "csv_history.h"
#include "exit_codes.h"
#include "http_server.h"
#include "instance_lock.h"
#include "line_port.h"
#include "metrics.h"
#include "port_reports.h"
#include "relay_watch.h"
#include "say.h"
#include "status_page.h"
#include "stop_watchdog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::log {

namespace {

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

std::string AddressList(const std::vector<int>& addresses)
{
    std::string list;
    for (int address : addresses)
        list += (list.empty() ? "" : ",") + std::to_string(address);
    return list;
}

// Takes the line and its history files for this process alone; false when another kelvo-log has
// either, or the history directory cannot be made (said on standard error).
bool TakeLineAndHistory(const LogOptions& options, LinePort& link, InstanceLock& lock)
{
    std::string error;
    if (!lock.TakeLine(LineLabel(options), link.DevicePath(options.port, options.url), error)
        || !lock.TakeHistory(options.csvDirectory, LineFileName(options), error)) {
        Say(error);
        return false;
    }
    return true;
}

} // namespace

int RunPollLoop(const LogOptions& options)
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
    const std::string line = LineLabel(options);
    StatusPage page({line, options.addresses, options.csvDirectory,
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
    CsvHistory history(options.csvDirectory, LineFileName(options), &Say);
    std::vector<RelayWatch> relays(options.addresses.begin(), options.addresses.end());
    Say("watching relay(s) " + AddressList(options.addresses) + " on " + line + "; history in "
        + options.csvDirectory + "; metrics on " + server.Scheme() + "://" + options.listen + "/metrics (port "
        + std::to_string(server.Port()) + "), status page on " + server.Scheme() + "://" + options.listen + "/");

    PortReports portReports;
    AnswerReports answerReports({line, BaudRate(options.baudIndex), ParityName(options.parityIndex),
                                 options.stopBitsIndex == 0 ? 1 : 2});
    std::string lastWriteError;
    bool portOpen = false;
    const auto stopped = [] { return StopRequested(); };
    while (!stopped()) {
        const auto roundStart = std::chrono::steady_clock::now();
        if (!portOpen) {
            const PortOpening opening =
                link.Open(options.port, options.url, options.baudIndex, options.dataBitsIndex, options.stopBitsIndex,
                          options.parityIndex, options.readDelayMs, options.writeDelayMs);
            if (opening.result != PortOpening::Result::Open) {
                portReports.Failed(line, opening);
                WaitUntil(roundStart + kRetryPeriod);
                continue;
            }
            portReports.Opened(line);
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
            if (const std::optional<std::string> said = answerReports.After(*record))
                Say(*said);
        }
        if (goneAt != 0) {
            MarkLineDown(metrics, page, relays, goneAt);
            portReports.Gone(line, link.OpenDevicePath(), link.NetworkLine());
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


} // namespace kelvo::log
