// The relays' state for Prometheus: an HTTP endpoint of prometheus-cpp in the text format,
// serving the families that RelayMetrics keeps up to date with each cycle's record.
#pragma once

#include "relay_metrics.h"
#include "relay_watch.h"

#include <memory>
#include <string>

namespace prometheus {
class Exposer;
class Registry;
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
    std::shared_ptr<prometheus::Registry> registry;
    std::unique_ptr<prometheus::Exposer> exposer;
    RelayMetrics relays;
};

} // namespace kelvo::log
