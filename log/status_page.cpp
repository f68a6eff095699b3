#include "status_page.h"

#include "csv_history.h"
#include "history_reader.h"
#include "web_assets.h"

#include <nlohmann/json.hpp>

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

// Members in the order they are written, as a reader of the raw text expects them.
using Json = nlohmann::ordered_json;

// Texts that are not UTF-8 go out with U+FFFD in place of the broken bytes rather than as no
// answer at all.
std::string Text(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

template <class T>
Json Value(const std::optional<T>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json Moment(const std::optional<std::chrono::system_clock::time_point>& time)
{
    if (!time)
        return nullptr;
    return {{"ms", EpochMs(*time)}, {"text", IsoLocalTime(*time)}};
}

std::optional<int> PlainOf(const CycleRecord& record, RelayRegister reg)
{
    const auto found = record.plain.find(reg);
    return found == record.plain.end() ? std::nullopt : std::optional<int>(found->second);
}

Json VentilationJson(const std::optional<VentModeDisplay>& mode)
{
    if (!mode)
        return nullptr;
    // Channels count from 1 on the page, as on the radios' captions.
    const std::optional<int> channel = mode->channel ? std::optional<int>(*mode->channel + 1) : std::nullopt;
    return {{"on", mode->on}, {"channel", Value(channel)}};
}

// Every setting the register table gives a member of "settings", in the table's order.
Json SettingsJson(const CycleRecord& record)
{
    Json json = Json::object();
    for (const RelayRegisterInfo& info : kRelayRegisterTable) {
        if (info.key.empty())
            continue;
        const std::string key(info.key);
        if (info.decoding == Decoding::VentMode)
            json[key] = VentilationJson(record.ventMode);
        else
            json[key] = Value(PlainOf(record, RelayRegister{info.address()}));
    }
    return json;
}

Json SensorsJson(const CycleRecord& record)
{
    Json json = Json::array();
    for (std::size_t i = 0; i < kSensorCount; ++i) {
        Json alarms = nullptr;
        if (record.states[i]) {
            alarms = Json::object();
            for (int kind = 0; kind < kAlarmKindCount; ++kind)
                alarms[KindName(AlarmKind(kind))] = record.states[i]->IsActive(AlarmKind(kind));
        }
        json.push_back({{"enabled", Value(record.sensorEnabled[i])},
                        {"temperature", Value(record.temperature[i])},
                        {"maximum", Value(record.maximum[i])},
                        {"alarms", alarms}});
    }
    return json;
}

// The relay's member of "relays": `current` only where the page says whether it still stands.
Json RelayJson(const CycleRecord& record, const std::optional<std::chrono::system_clock::time_point>& lastAnswer,
               std::optional<bool> current)
{
    Json relay = {{"address", record.address}};
    if (current)
        relay["current"] = *current;
    relay["lastCycle"] = Moment(record.time);
    relay["lastAnswer"] = Moment(lastAnswer);
    if (current.value_or(true)) {
        relay["answered"] = record.Answered();
        relay["settings"] = SettingsJson(record);
        relay["sensors"] = SensorsJson(record);
    }
    return relay;
}

} // namespace

std::string RelayStateText(const CycleRecord& record,
                           const std::optional<std::chrono::system_clock::time_point>& lastAnswer)
{
    return Text(RelayJson(record, lastAnswer, std::nullopt));
}

std::string RelayValuesText(const CycleRecord& record)
{
    return Text({{"answered", record.Answered()}, {"settings", SettingsJson(record)}, {"sensors", SensorsJson(record)}});
}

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
    Json json = {{"now", Moment(now)},
                 {"line", settings_.lineName},
                 {"intervalMs", settings_.interval.count()},
                 {"relays", Json::array()}};
    const std::lock_guard<std::mutex> guard(lock_);
    for (const int address : settings_.addresses) {
        Json relay = {{"address", address}};
        const auto found = latest_.find(address);
        if (found == latest_.end()) {
            relay["current"] = false;
            relay["lastCycle"] = nullptr;
            relay["lastAnswer"] = nullptr;
            json["relays"].push_back(std::move(relay));
            continue;
        }
        const Latest& latest = found->second;
        // A cycle that is no longer current is not shown as the relay's state.
        json["relays"].push_back(RelayJson(latest.record, latest.lastAnswer, Current(latest, now)));
    }
    return Text(json);
}

std::string StatusPage::HistoryJson(int address, std::chrono::system_clock::time_point since,
                                    std::chrono::system_clock::time_point now) const
{
    const auto from = std::max(since, now - kHistorySpan);
    const std::vector<HistoryPoint> points = ReadHistory(settings_.csvDirectory, settings_.lineName, address, from, now);
    // Times go as milliseconds after `from`, which keeps a day of rows short.
    const std::int64_t base = EpochMs(from);
    Json rows = Json::array();
    for (const HistoryPoint& point : points) {
        Json row = Json::array({point.epochMs - base});
        for (const std::optional<int>& temperature : point.temperature)
            row.push_back(Value(point.answered ? temperature : std::nullopt));
        rows.push_back(std::move(row));
    }
    return Text({{"relay", address}, {"from", base}, {"to", EpochMs(now)}, {"points", std::move(rows)}});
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
    // Any number may come: one outside the span the history shows means the span's edge, and is
    // taken as that before it is a moment of the clock, whose count it could overflow.
    const auto now = std::chrono::system_clock::now();
    const std::int64_t nowMs = EpochMs(now);
    const std::int64_t sinceMs = std::clamp<std::int64_t>(
        number("since").value_or(0), nowMs - std::chrono::milliseconds(kHistorySpan).count(), nowMs);
    const auto since = std::chrono::system_clock::time_point(std::chrono::milliseconds(sinceMs));
    return {200, kJson, HistoryJson(int(*relay), since, now)};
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
