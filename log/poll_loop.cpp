#include "poll_loop.h"

#include "answer_reports.h"
#include "csv_history.h"
#include "exit_codes.h"
#include "http_server.h"
#include "instance_lock.h"
#include "line_port.h"
#include "metrics.h"
#include "mqtt_bridge.h"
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
    SayLines(lines);
}

// Every relay of the line is down at once: the port is gone or cannot be opened, and no cycle of
// any of them can run. `goneAt` is the relay whose read found the port gone, for `cause`; 0 when
// nothing was read.
void MarkLineDown(Metrics& metrics, StatusPage& page, MqttBridge* mqtt, const std::vector<RelayWatch>& relays,
                  int goneAt, ReadFailure cause)
{
    for (const RelayWatch& relay : relays) {
        CycleRecord down;
        down.address = relay.Address();
        down.time = std::chrono::system_clock::now();
        // The read that found the device gone failed; the others of the round were not tried.
        down.reads = down.failedReads = relay.Address() == goneAt ? 1 : 0;
        down.failedBy[static_cast<std::size_t>(cause)] = down.failedReads;
        metrics.Record(down);
        page.Record(down);
        if (mqtt != nullptr)
            mqtt->Offer(down);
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
        || !lock.TakeHistory(options.csvDirectory, HistoryLineName(LineLabel(options)), error)) {
        Say(error);
        return false;
    }
    return true;
}

} // namespace

namespace {

// One line watched: what serves it, set up once, then polled round after round. The members are
// declared in the order they depend on each other, so that each goes after what uses it: the
// server stops before the metrics and the page it serves.
class LineWatcher {
public:
    explicit LineWatcher(const LogOptions& options)
        : options_(options),
          line_(LineLabel(options)),
          metrics_(line_, options.addresses),
          page_({line_, options.addresses, options.csvDirectory, std::chrono::milliseconds(options.intervalMs),
                 KELVO_CHARTJS_PATH}),
          relays_(options.addresses.begin(), options.addresses.end()),
          answerReports_({line_, BaudRate(options.baudIndex), ParityName(options.parityIndex),
                          options.stopBitsIndex == 0 ? 1 : 2})
    {
    }

    // The library, the line's lock, the web configuration and the listening socket, each failure
    // said; false when kelvo-log cannot start.
    bool SetUp();
    // Until a stop signal; kExitFailure when the library lacks what a read needs.
    int Loop();
    // The broker told that the line's status is offline, waiting `within` at most.
    void StopPublishing(std::chrono::milliseconds within);

private:
    bool OpenLine();
    // One round over every relay; false when the line went away under it.
    bool PollRound();
    void Keep(RelayWatch& relay, const CycleRecord& record);
    void LineGone(int goneAt);

    const LogOptions& options_;
    const std::string line_;
    LinePort link_;
    InstanceLock lock_;
    Metrics metrics_;
    StatusPage page_;
    HttpServer server_;
    std::optional<CsvHistory> history_;
    std::unique_ptr<MqttBridge> mqtt_; // none without --mqtt
    std::vector<RelayWatch> relays_;
    PortReports portReports_;
    AnswerReports answerReports_;
    std::string lastWriteError_;
};

bool LineWatcher::SetUp()
{
    // The library first: it alone knows which device the line is.
    std::string error;
    if (!link_.Load(options_.libraryName, error)) {
        Say(error);
        return false;
    }
    if (!TakeLineAndHistory(options_, link_, lock_))
        return false;
    metrics_.Serve(server_);
    page_.Serve(server_);
    std::vector<std::string> warnings;
    if (!options_.webConfigFile.empty() && !server_.UseWebConfig(options_.webConfigFile, warnings, error)) {
        Say(error);
        return false;
    }
    for (const std::string& warning : warnings)
        Say(warning);
    if (!server_.Listen(options_.listen, error)) {
        Say(error);
        return false;
    }
    if (!options_.mqttUrl.empty()) {
        mqtt_ = MqttBridge::Start({options_.mqttUrl, line_, options_.addresses, std::chrono::milliseconds(options_.intervalMs),
                                   options_.mqttPrefix, options_.mqttDiscoveryPrefix, options_.mqttCredentialsFile,
                                   options_.mqttCaFile, options_.mqttCertFile, options_.mqttKeyFile},
                                  metrics_.Registry(), error);
        if (!mqtt_) {
            Say(error);
            return false;
        }
    }
    history_.emplace(options_.csvDirectory, line_, &Say);
    Say("watching relay(s) " + AddressList(options_.addresses) + " on " + line_ + "; history in "
        + options_.csvDirectory + "; metrics on " + server_.Scheme() + "://" + options_.listen + "/metrics (port "
        + std::to_string(server_.Port()) + "), status page on " + server_.Scheme() + "://" + options_.listen + "/");
    return true;
}

bool LineWatcher::OpenLine()
{
    const PortOpening opening =
        link_.Open(options_.port, options_.url, options_.baudIndex, options_.dataBitsIndex, options_.stopBitsIndex,
                   options_.parityIndex, options_.readDelayMs, options_.writeDelayMs);
    if (opening.result != PortOpening::Result::Open) {
        metrics_.Line().NotOpened(opening.cause);
        MarkLineDown(metrics_, page_, mqtt_.get(), relays_, 0, ReadFailure::Unknown);
        portReports_.Failed(line_, opening);
        return false;
    }
    metrics_.Line().Opened();
    portReports_.Opened(line_);
    return true;
}

void LineWatcher::Keep(RelayWatch& relay, const CycleRecord& record)
{
    std::string error;
    if (!history_->Append(record, error)) {
        if (error != lastWriteError_)
            Say("history not written: " + error + "; polling goes on");
        lastWriteError_ = error;
    } else if (!lastWriteError_.empty()) {
        Say("history is written again");
        lastWriteError_.clear();
    }
    metrics_.Record(record);
    page_.Record(record);
    if (mqtt_)
        mqtt_->Offer(record);
    ReportEpisodes(record, relay.Episodes(record));
    if (const std::optional<std::string> said = answerReports_.After(record))
        Say(*said);
}

bool LineWatcher::PollRound()
{
    int goneAt = 0;
    const auto ended = [&] { return StopRequested() || goneAt != 0; };
    for (RelayWatch& relay : relays_) {
        const auto read = [&](std::uint16_t reg) {
            const std::optional<std::uint16_t> value = link_.Read(relay.Address(), reg);
            const int outcome = link_.LastOutcome();
            if (outcome == KELVO_OUTCOME_PORT_GONE
                || (outcome != KELVO_OUTCOME_ANSWERED && outcome != KELVO_OUTCOME_EXCEPTION
                    && !link_.DeviceStillThere()))
                goneAt = relay.Address();
            return value;
        };
        const std::optional<CycleRecord> record = relay.Poll(read, ended, [&] { return link_.LastFailure(); });
        if (!record || goneAt != 0)
            break;
        Keep(relay, *record);
    }
    if (goneAt == 0)
        return true;
    LineGone(goneAt);
    return false;
}

void LineWatcher::LineGone(int goneAt)
{
    MarkLineDown(metrics_, page_, mqtt_.get(), relays_, goneAt,
                 link_.NetworkLine() ? ReadFailure::ConnectionLost : ReadFailure::PortGone);
    metrics_.Line().Lost();
    portReports_.Gone(line_, link_.OpenDevicePath(), link_.NetworkLine());
    link_.Close();
    history_->Sync();
}

int LineWatcher::Loop()
{
    bool lineOpen = false;
    while (!StopRequested()) {
        const auto roundStart = std::chrono::steady_clock::now();
        if (!lineOpen && !(lineOpen = OpenLine())) {
            WaitUntil(roundStart + kRetryPeriod);
            continue;
        }
        if (!link_.CanRead())
            return kExitFailure;
        if (!PollRound()) {
            lineOpen = false;
            WaitUntil(std::chrono::steady_clock::now() + kRetryPeriod);
            continue;
        }
        const auto nextRound = roundStart + std::chrono::milliseconds(options_.intervalMs);
        history_->SyncDue(nextRound - std::chrono::steady_clock::now());
        WaitUntil(nextRound);
    }
    history_->Sync();
    link_.Close();
    return kExitOk;
}

void LineWatcher::StopPublishing(std::chrono::milliseconds within)
{
    if (mqtt_)
        mqtt_->Stop(within);
}

} // namespace

int RunPollLoop(const LogOptions& options)
{
    LineWatcher watcher(options);
    if (!watcher.SetUp())
        return kExitFailure;
    if (watcher.Loop() != kExitOk)
        return kExitFailure;
    // Within the second a stop may take; past it the broker learns it from the last will.
    watcher.StopPublishing(std::chrono::milliseconds(300));
    // Every row is on disk and the port is closed. The metrics server's threads end with the
    // process: stopping them one by one takes the better part of a second.
    std::fflush(stderr);
    std::_Exit(kExitOk);
}

} // namespace kelvo::log
