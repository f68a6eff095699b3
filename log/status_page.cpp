#include "status_page.h"

#include "csv_history.h"
#include "history_reader.h"
#include "web_assets.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace kelvo::log {

namespace {

constexpr auto kHistorySpan = std::chrono::hours(24);
// A relay's values count as current for this many rounds, and never less than kMinCurrent. A
// round is the interval, or as long as the relays take when that is longer: a relay that does not
// answer takes seconds a cycle.
constexpr int kCurrentRounds = 3;
constexpr auto kMinCurrent = std::chrono::seconds(15);
// The page's files change only with the program; the browser may keep them for a while.
constexpr int kStaticMaxAge = 300;

const char* const kJson = "application/json; charset=utf-8";

std::int64_t EpochMs(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += std::string("\\") + c;
        else if (static_cast<unsigned char>(c) < 0x20)
            quoted += ' ';
        else
            quoted += c;
    }
    return quoted + "\"";
}

std::string Value(const std::optional<int>& value) { return value ? std::to_string(*value) : "null"; }
std::string Value(const std::optional<bool>& value) { return value ? (*value ? "true" : "false") : "null"; }

std::string Moment(const std::optional<std::chrono::system_clock::time_point>& time)
{
    if (!time)
        return "null";
    return "{\"ms\":" + std::to_string(EpochMs(*time)) + ",\"text\":" + Quoted(IsoLocalTime(*time)) + "}";
}

std::optional<int> PlainOf(const CycleRecord& record, RelayRegister reg)
{
    const auto found = record.plain.find(reg);
    return found == record.plain.end() ? std::nullopt : std::optional<int>(found->second);
}

std::string SettingsJson(const CycleRecord& record)
{
    const std::pair<const char*, RelayRegister> names[] = {
        {"tripOn", RelayRegister::TripOnTemp},   {"tripDiff", RelayRegister::TripDiff},
        {"alarmOn", RelayRegister::AlarmOnTemp}, {"alarmDiff", RelayRegister::AlarmDiff},
        {"ventOn", RelayRegister::VentOnTemp},   {"ventDiff", RelayRegister::VentDiff},
        {"relayDelay", RelayRegister::RelayDelay},
    };
    std::string json = "{";
    for (const auto& [name, reg] : names)
        json += std::string(json.size() > 1 ? "," : "") + "\"" + name + "\":" + Value(PlainOf(record, reg));
    json += ",\"ventilation\":";
    if (record.ventMode) {
        const std::optional<int> channel =
            record.ventMode->channel ? std::optional<int>(*record.ventMode->channel + 1) : std::nullopt;
        json += std::string("{\"on\":") + (record.ventMode->on ? "true" : "false") + ",\"channel\":" + Value(channel) + "}";
    } else {
        json += "null";
    }
    return json + "}";
}

std::string SensorsJson(const CycleRecord& record)
{
    std::string json = "[";
    for (std::size_t i = 0; i < kSensorCount; ++i) {
        json += std::string(i > 0 ? "," : "") + "{\"enabled\":" + Value(record.sensorEnabled[i])
            + ",\"temperature\":" + Value(record.temperature[i]) + ",\"maximum\":" + Value(record.maximum[i])
            + ",\"alarms\":";
        if (record.states[i]) {
            json += "{";
            for (int kind = 0; kind < kAlarmKindCount; ++kind) {
                json += std::string(kind > 0 ? "," : "") + "\"" + KindName(AlarmKind(kind))
                    + "\":" + (record.states[i]->IsActive(AlarmKind(kind)) ? "true" : "false");
            }
            json += "}";
        } else {
            json += "null";
        }
        json += "}";
    }
    return json + "]";
}

} // namespace

StatusPage::StatusPage(StatusPageSettings settings) : settings_(std::move(settings)) {}

bool StatusPage::Current(const Latest& latest, std::chrono::system_clock::time_point now) const
{
    const auto round = std::max<std::chrono::system_clock::duration>(settings_.interval, latest.lastRound);
    return now - latest.recordedAt <= std::max<std::chrono::system_clock::duration>(kCurrentRounds * round, kMinCurrent);
}

void StatusPage::Record(const CycleRecord& record, std::chrono::system_clock::time_point recordedAt)
{
    const std::lock_guard<std::mutex> guard(lock_);
    const auto [found, first] = latest_.try_emplace(record.address);
    Latest& latest = found->second;
    latest.lastRound = first ? std::chrono::system_clock::duration{} : recordedAt - latest.recordedAt;
    latest.recordedAt = recordedAt;
    latest.record = record;
    if (record.Answered())
        latest.lastAnswer = record.time;
}

std::string StatusPage::StateJson(std::chrono::system_clock::time_point now) const
{
    std::string json = "{\"now\":" + Moment(now) + ",\"line\":" + Quoted(settings_.lineName)
        + ",\"intervalMs\":" + std::to_string(settings_.interval.count()) + ",\"relays\":[";
    const std::lock_guard<std::mutex> guard(lock_);
    bool first = true;
    for (const int address : settings_.addresses) {
        json += std::string(first ? "" : ",") + "{\"address\":" + std::to_string(address);
        first = false;
        const auto found = latest_.find(address);
        if (found == latest_.end()) {
            json += ",\"current\":false,\"lastCycle\":null,\"lastAnswer\":null}";
            continue;
        }
        const Latest& latest = found->second;
        // A cycle that is no longer current is not shown as the relay's state.
        const bool current = Current(latest, now);
        json += std::string(",\"current\":") + (current ? "true" : "false") + ",\"lastCycle\":"
            + Moment(latest.record.time) + ",\"lastAnswer\":" + Moment(latest.lastAnswer);
        if (current) {
            json += std::string(",\"answered\":") + (latest.record.Answered() ? "true" : "false")
                + ",\"settings\":" + SettingsJson(latest.record) + ",\"sensors\":" + SensorsJson(latest.record);
        }
        json += "}";
    }
    return json + "]}";
}

std::string StatusPage::HistoryJson(int address, std::chrono::system_clock::time_point since,
                                    std::chrono::system_clock::time_point now) const
{
    const auto from = std::max(since, now - kHistorySpan);
    const std::vector<HistoryPoint> points = ReadHistory(settings_.csvDirectory, settings_.lineName, address, from, now);
    // Times go as milliseconds after `from`, which keeps a day of rows short.
    const std::int64_t base = EpochMs(from);
    std::string json = "{\"relay\":" + std::to_string(address) + ",\"from\":" + std::to_string(base)
        + ",\"to\":" + std::to_string(EpochMs(now)) + ",\"points\":[";
    json.reserve(json.size() + points.size() * 32);
    bool first = true;
    for (const HistoryPoint& point : points) {
        json += first ? "[" : ",[";
        first = false;
        json += std::to_string(point.epochMs - base);
        for (const std::optional<int>& temperature : point.temperature)
            json += "," + Value(point.answered ? temperature : std::nullopt);
        json += "]";
    }
    return json + "]}";
}

HttpResponse StatusPage::State() const { return {200, kJson, StateJson(std::chrono::system_clock::now())}; }

HttpResponse StatusPage::History(const HttpRequest& request) const
{
    const auto number = [&](const char* name) -> std::optional<std::int64_t> {
        const auto found = request.query.find(name);
        if (found == request.query.end())
            return std::nullopt;
        try {
            std::size_t used = 0;
            const std::int64_t value = std::stoll(found->second, &used);
            return used == found->second.size() ? std::optional<std::int64_t>(value) : std::nullopt;
        } catch (...) {
            return std::nullopt;
        }
    };
    const std::optional<std::int64_t> relay = number("relay");
    if (!relay || std::find(settings_.addresses.begin(), settings_.addresses.end(), *relay) == settings_.addresses.end())
        return {404, "text/plain; charset=utf-8", "no such relay on this line\n"};
    const auto since = std::chrono::system_clock::time_point(std::chrono::milliseconds(number("since").value_or(0)));
    return {200, kJson, HistoryJson(int(*relay), since, std::chrono::system_clock::now())};
}

HttpResponse StatusPage::ChartJs() const
{
    std::ifstream file(settings_.chartJsPath, std::ios::binary);
    if (!file)
        return {500, "text/plain; charset=utf-8", "Chart.js is not installed at " + settings_.chartJsPath + "\n"};
    return {200, "text/javascript; charset=utf-8",
            std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), kStaticMaxAge};
}

void StatusPage::Serve(HttpServer& server)
{
    for (const WebAsset& asset : WebAssets()) {
        HttpResponse response{200, asset.contentType, std::string(asset.body), kStaticMaxAge};
        server.Route(asset.path, [response](const HttpRequest&) { return response; });
    }
    server.Route("/state.json", [this](const HttpRequest&) { return State(); });
    server.Route("/history.json", [this](const HttpRequest& request) { return History(request); });
    server.Route("/chart.js", [this](const HttpRequest&) { return ChartJs(); });
}

} // namespace kelvo::log
