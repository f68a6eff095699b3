// The relays' state for Prometheus in its text format, at /metrics of kelvo-log's HTTP server, fed
// with each cycle's record. A value that the last cycle did not bring is not exported at all,
// so a query sees no stale temperature.
#pragma once

#include "http_server.h"
#include "relay_watch.h"

#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace prometheus {
class Registry;
class Gauge;
class Counter;
template <typename T>
class Family;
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
    using Gauges = prometheus::Family<prometheus::Gauge>;
    void SetOrRemove(Gauges& family, const std::map<std::string, std::string>& labels,
                     const std::optional<double>& value);

    std::shared_ptr<prometheus::Registry> registry;
    Gauges* temperature;
    Gauges* maximum;
    Gauges* alarm;
    Gauges* answering;
    Gauges* cycleSeconds;
    prometheus::Family<prometheus::Counter>* failedReads;
};

} // namespace kelvo::log
