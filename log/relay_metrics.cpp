/*
 * Registers Prometheus gauge and counter families once in a registry and updates them from each
 * cycle record. Watch gives a relay an answering gauge of 0 before its first record. Record then
 * sets or removes each sensor, alarm-kind and threshold series, depending on whether the cycle
 * brought its value, and adds the cycle's failed reads to the per-cause counters. FirstSeen is
 * shared by both and keeps the set of relays whose counters already exist, so they are made only
 * once.
 */
#include "relay_metrics.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <chrono>

namespace kelvo::log {

namespace {

// The family lives in `registry` and only a reference comes back, which is why the members are
// references and the registry must outlive this object.
prometheus::Family<prometheus::Gauge>& Gauge(prometheus::Registry& registry, const char* name, const char* help)
{
    return prometheus::BuildGauge().Name(name).Help(help).Register(registry);
}

// Widens an int reading to the gauge's double. An absent reading stays absent, so SetOrRemove
// drops its series.
std::optional<double> Number(const std::optional<int>& value)
{
    return value ? std::optional<double>(*value) : std::nullopt;
}

// Every cause a failed read can have short of Unknown, which only a library without
// fnLastOutcome brings.
constexpr ReadFailure kKnownFailures[] = {ReadFailure::NoAnswer, ReadFailure::Damaged, ReadFailure::Exception,
                                          ReadFailure::PortGone, ReadFailure::ConnectionLost};

} // namespace

RelayMetrics::RelayMetrics(prometheus::Registry& registry)
    : temperature(Gauge(registry, "kelvo_temperature_celsius", "Current temperature of a sensor, whole degrees Celsius")),
      maximum(Gauge(registry, "kelvo_temperature_max_celsius",
                    "Highest temperature the sensor has reached, whole degrees Celsius")),
      alarm(Gauge(registry, "kelvo_alarm_active", "1 while the relay reports the alarm kind for the sensor, else 0")),
      threshold(Gauge(registry, "kelvo_threshold_celsius",
                      "Temperature at or above which the relay switches the kind on, whole degrees Celsius")),
      differential(Gauge(registry, "kelvo_differential_celsius",
                         "The kind switches off again at or below its threshold minus this, degrees Celsius")),
      answering(Gauge(registry, "kelvo_relay_up", "1 when the relay answered in its last poll cycle, else 0")),
      lastAnswer(Gauge(registry, "kelvo_last_answer_timestamp_seconds",
                       "Start of the relay's last poll cycle that it answered, seconds since the epoch")),
      cycleSeconds(Gauge(registry, "kelvo_cycle_seconds", "Duration of the relay's last poll cycle")),
      failedReads(prometheus::BuildCounter()
                      .Name("kelvo_failed_reads_total")
                      .Help("Register reads that brought no value, by cause")
                      .Register(registry))
{
}

// A value sets the labelled series, making it if new. No value removes the series only when it
// exists, since calling Add on absent labels would create one just to remove it.
void RelayMetrics::SetOrRemove(Gauges& family, const Labels& labels, const std::optional<double>& value)
{
    if (value) {
        family.Add(labels).Set(*value);
    } else if (family.Has(labels)) {
        family.Remove(&family.Add(labels));
    }
}

// insert's second is false for an address already in the set, so the counters are added once per
// relay. Each is made at 0 by adding its label set.
bool RelayMetrics::FirstSeen(int address)
{
    if (!relaysSeen.insert(address).second)
        return false;
    // Each known cause is there from the start, at 0, so that the first failures of a line
    // already show as an increase.
    for (ReadFailure cause : kKnownFailures)
        failedReads.Add({{"relay", std::to_string(address)}, {"cause", ReadFailureName(cause)}});
    return true;
}

void RelayMetrics::Watch(int address)
{
    if (FirstSeen(address))
        answering.Add({{"relay", std::to_string(address)}}).Set(0.0);
}

// Sensors are numbered from 1 in labels and from 0 in the arrays. For example, sensor 2 of relay 3
// reads index 1 and is labelled relay=3, sensor=2.
void RelayMetrics::Record(const CycleRecord& record)
{
    const std::string relay = std::to_string(record.address);
    for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
        const std::size_t i = static_cast<std::size_t>(sensor - 1);
        const Labels labels = {{"relay", relay}, {"sensor", std::to_string(sensor)}};
        SetOrRemove(temperature, labels, Number(record.temperature[i]));
        SetOrRemove(maximum, labels, Number(record.maximum[i]));
        for (int kind = 0; kind < kAlarmKindCount; ++kind) {
            Labels kindLabels = labels;
            kindLabels["kind"] = KindName(AlarmKind(kind));
            std::optional<double> active;
            // A sensor whose states were not read has all its alarm series removed, not set to 0.
            if (record.states[i])
                active = record.states[i]->IsActive(AlarmKind(kind)) ? 1.0 : 0.0;
            SetOrRemove(alarm, kindLabels, active);
        }
    }
    for (int kind = 0; kind < kThresholdKindCount; ++kind) {
        const Labels labels = {{"relay", relay}, {"kind", KindName(AlarmKind(kind))}};
        SetOrRemove(threshold, labels, Number(record.threshold[static_cast<std::size_t>(kind)]));
        SetOrRemove(differential, labels, Number(record.differential[static_cast<std::size_t>(kind)]));
    }
    // On a cycle that did not answer, the gauge keeps its old value, so it still dates the last
    // answered cycle.
    if (record.Answered())
        lastAnswer.Add({{"relay", relay}}).Set(std::chrono::duration<double>(record.time.time_since_epoch()).count());
    cycleSeconds.Add({{"relay", relay}}).Set(std::chrono::duration<double>(record.length).count());

    // Makes the counters for a relay that Watch was never called for, before they are incremented
    // below.
    FirstSeen(record.address);
    answering.Add({{"relay", relay}}).Set(record.Answered() ? 1.0 : 0.0);
    // Counts are added, not set: failedBy[NoAnswer] = 2 raises no_answer by 2. The unknown series,
    // absent from kKnownFailures, appears only at its first count.
    for (int cause = 0; cause < kReadFailureCount; ++cause) {
        const int count = record.failedBy[static_cast<std::size_t>(cause)];
        if (count > 0)
            failedReads.Add({{"relay", relay}, {"cause", ReadFailureName(ReadFailure(cause))}}).Increment(count);
    }
}

} // namespace kelvo::log
