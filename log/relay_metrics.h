// The relays' state as Prometheus families, fed with each cycle's record: what an alert needs
// to name a relay, a sensor, its temperature and the threshold it crossed, and how the line is
// failing. A value that the last cycle did not bring is not exported at all, so a query sees no
// stale temperature. Knows nothing of how the registry is served.
#pragma once

#include "relay_watch.h"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace prometheus {
class Registry;
class Gauge;
class Counter;
template <typename T>
class Family;
} // namespace prometheus

namespace kelvo::log {

class RelayMetrics {
public:
    // Registers the families in `registry`, which must outlive this object.
    explicit RelayMetrics(prometheus::Registry& registry);

    // The relay is watched: not answering, and no read failed yet, until its first record.
    void Watch(int address);
    void Record(const CycleRecord& record);

private:
    using Gauges = prometheus::Family<prometheus::Gauge>;
    using Labels = std::map<std::string, std::string>;
    // True the first time: the relay's failure counters are made then.
    bool FirstSeen(int address);
    static void SetOrRemove(Gauges& family, const Labels& labels, const std::optional<double>& value);

    Gauges& temperature;
    Gauges& maximum;
    Gauges& alarm;
    Gauges& threshold;
    Gauges& differential;
    Gauges& answering;
    Gauges& lastAnswer;
    Gauges& cycleSeconds;
    prometheus::Family<prometheus::Counter>& failedReads;
    std::set<int> relaysSeen;
};

} // namespace kelvo::log
