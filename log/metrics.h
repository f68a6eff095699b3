// The relays' state for Prometheus: an HTTP endpoint of prometheus-cpp in the text format, fed
// with each cycle's record. A value that the last cycle did not bring is not exported at all,
// so a query sees no stale temperature.
#pragma once

#include "relay_watch.h"

#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace prometheus {
class Exposer;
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

    // Serves /metrics on "HOST:PORT"; false with `error` set when the address cannot be bound.
    bool Listen(const std::string& address, std::string& error);
    // The port actually bound, once listening (for a port of 0).
    int Port() const;

    void Record(const CycleRecord& record);

private:
    using Gauges = prometheus::Family<prometheus::Gauge>;
    void SetOrRemove(Gauges& family, const std::map<std::string, std::string>& labels,
                     const std::optional<double>& value);

    std::shared_ptr<prometheus::Registry> registry;
    std::unique_ptr<prometheus::Exposer> exposer;
    Gauges* temperature;
    Gauges* maximum;
    Gauges* alarm;
    Gauges* answering;
    Gauges* cycleSeconds;
    prometheus::Family<prometheus::Counter>* failedReads;
};

} // namespace kelvo::log
