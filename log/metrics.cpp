#include "metrics.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>


namespace kelvo::log {

Metrics::Metrics()
    : registry(std::make_shared<prometheus::Registry>()),
      temperature(&prometheus::BuildGauge()
                       .Name("kelvo_temperature_celsius")
                       .Help("Current temperature of a sensor, whole degrees Celsius")
                       .Register(*registry)),
      maximum(&prometheus::BuildGauge()
                   .Name("kelvo_temperature_max_celsius")
                   .Help("Highest temperature the sensor has reached, whole degrees Celsius")
                   .Register(*registry)),
      alarm(&prometheus::BuildGauge()
                 .Name("kelvo_alarm_active")
                 .Help("1 while the relay reports the alarm kind for the sensor, else 0")
                 .Register(*registry)),
      answering(&prometheus::BuildGauge()
                     .Name("kelvo_relay_up")
                     .Help("1 when the relay answered in its last poll cycle, else 0")
                     .Register(*registry)),
      cycleSeconds(&prometheus::BuildGauge()
                        .Name("kelvo_cycle_seconds")
                        .Help("Duration of the relay's last poll cycle")
                        .Register(*registry)),
      failedReads(&prometheus::BuildCounter()
                       .Name("kelvo_failed_reads_total")
                       .Help("Register reads that brought no value")
                       .Register(*registry))
{
}

Metrics::~Metrics() = default;

void Metrics::Serve(HttpServer& server)
{
    server.Route("/metrics", [this](const HttpRequest&) {
        return HttpResponse{200, "text/plain; version=0.0.4; charset=utf-8", Exposition()};
    });
}

std::string Metrics::Exposition() const
{
    return prometheus::TextSerializer().Serialize(registry->Collect());
}

void Metrics::SetOrRemove(Gauges& family, const std::map<std::string, std::string>& labels,
                          const std::optional<double>& value)
{
    if (value) {
        family.Add(labels).Set(*value);
    } else if (family.Has(labels)) {
        family.Remove(&family.Add(labels));
    }
}

void Metrics::Record(const CycleRecord& record)
{
    const std::string relay = std::to_string(record.address);
    for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
        const std::size_t i = static_cast<std::size_t>(sensor - 1);
        const std::map<std::string, std::string> labels = {{"relay", relay}, {"sensor", std::to_string(sensor)}};
        const auto number = [](const std::optional<int>& value) -> std::optional<double> {
            return value ? std::optional<double>(*value) : std::nullopt;
        };
        SetOrRemove(*temperature, labels, number(record.temperature[i]));
        SetOrRemove(*maximum, labels, number(record.maximum[i]));
        for (int kind = 0; kind < kAlarmKindCount; ++kind) {
            std::map<std::string, std::string> kindLabels = labels;
            kindLabels["kind"] = KindName(AlarmKind(kind));
            std::optional<double> active;
            if (record.states[i])
                active = record.states[i]->IsActive(AlarmKind(kind)) ? 1.0 : 0.0;
            SetOrRemove(*alarm, kindLabels, active);
        }
    }
    answering->Add({{"relay", relay}}).Set(record.Answered() ? 1.0 : 0.0);
    cycleSeconds->Add({{"relay", relay}}).Set(std::chrono::duration<double>(record.length).count());
    failedReads->Add({{"relay", relay}}).Increment(record.failedReads);
}

} // namespace kelvo::log
