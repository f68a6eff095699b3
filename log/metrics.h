// The relays' state for Prometheus in its text format, at /metrics of kelvo-log's HTTP server:
// the families that RelayMetrics keeps up to date with each cycle's record.
#pragma once

#include "http_server.h"
#include "line_metrics.h"
#include "relay_metrics.h"
#include "relay_watch.h"

#include <memory>
#include <string>
#include <vector>

namespace prometheus {
class Registry;
} // namespace prometheus

namespace kelvo::log {

class Metrics {
public:
    // `line` as kelvo-log names it; every relay of `addresses` is exported as not answering until
    // its first cycle, so that a line that never opens is seen as silent from the first scrape on.
    Metrics(const std::string& line, const std::vector<int>& addresses);
    ~Metrics();
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    // Answers /metrics on `server` with the registry in the text format.
    void Serve(HttpServer& server);
    std::string Exposition() const;

    void Record(const CycleRecord& record);
    LineMetrics& Line() { return line; }
    // For the parts of kelvo-log that export series of their own (the MQTT bridge's).
    prometheus::Registry& Registry() { return *registry; }

private:
    std::shared_ptr<prometheus::Registry> registry;
    RelayMetrics relays;
    LineMetrics line;
};

} // namespace kelvo::log
