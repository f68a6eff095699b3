// The relays' state for Prometheus in its text format, at /metrics of kelvo-log's HTTP server:
// the families that RelayMetrics keeps up to date with each cycle's record.
#pragma once

#include "http_server.h"
#include "relay_metrics.h"
#include "relay_watch.h"

#include <memory>
#include <string>

namespace prometheus {
class Registry;
} // namespace prometheus

namespace kelvo::log {

class Metrics {
public:
    Metrics();
    ~Metrics();
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    // Answers /metrics on `server` with the registry in the text format.
    void Serve(HttpServer& server);
    std::string Exposition() const;

    void Record(const CycleRecord& record);

private:
    std::shared_ptr<prometheus::Registry> registry;
    RelayMetrics relays;
};

} // namespace kelvo::log
