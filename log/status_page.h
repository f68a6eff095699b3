// The status page: what kelvo-log knows of each relay of its line, for a browser. The page itself
// (HTML, script, style) is compiled in; /state.json carries the latest cycle of every relay and
// /history.json?relay=N the relay's last 24 hours from the CSV history, which the page draws with
// the system's Chart.js. Every answer is made from what the poll loop recorded; no request
// reaches the relay or changes anything.
#pragma once

#include "http_server.h"
#include "relay_watch.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kelvo::log {

// One relay's member of /state.json's "relays" for a cycle that stands for it (its address, the
// cycle's and the last answer's times, whether it answered, its settings and sensors), as text;
// what kelvo-log publishes elsewhere of a relay is this same document.
std::string RelayStateText(const CycleRecord& record,
                           const std::optional<std::chrono::system_clock::time_point>& lastAnswer);
// The same without the times: two cycles that read the same have the same values.
std::string RelayValuesText(const CycleRecord& record);

struct StatusPageSettings {
    std::string lineName;               // "COM3"
    std::vector<int> addresses;         // the relays on the line, in polling order
    std::string csvDirectory;
    std::chrono::milliseconds interval; // least time between two rounds
    std::string chartJsPath;            // the installed Chart.js, served as /chart.js
};

class StatusPage {
public:
    explicit StatusPage(StatusPageSettings settings);

    // Called by the poll loop after each cycle, at `recordedAt`.
    void Record(const CycleRecord& record,
                std::chrono::system_clock::time_point recordedAt = std::chrono::system_clock::now());

    void Serve(HttpServer& server);

    std::string StateJson(std::chrono::system_clock::time_point now) const;
    // The relay's rows after `since` (and within the last 24 hours); "" for a relay not on the line.
    std::string HistoryJson(int address, std::chrono::system_clock::time_point since,
                            std::chrono::system_clock::time_point now) const;

private:
    struct Latest {
        CycleRecord record;
        std::optional<std::chrono::system_clock::time_point> lastAnswer;
        std::chrono::system_clock::time_point recordedAt;
        std::chrono::system_clock::duration lastRound{}; // between the last two records
    };

    // Whether a relay's last cycle still stands for it: past a few rounds, kelvo-log has stopped
    // polling it (the port is held by Kelvo, or gone) and the page shows none of its values.
    bool Current(const Latest& latest, std::chrono::system_clock::time_point now) const;

    HttpResponse State() const;
    HttpResponse History(const HttpRequest& request) const;
    HttpResponse ChartJs() const;

    StatusPageSettings settings_;
    mutable std::mutex lock_;
    std::map<int, Latest> latest_;
};

} // namespace kelvo::log
