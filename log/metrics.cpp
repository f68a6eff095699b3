/*
 * Builds one Prometheus registry, registers the relay and line families on it, and serializes what
 * it collects at each scrape of /metrics; cycle records go straight to the relay families.
 */
#include "metrics.h"

#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

namespace kelvo::log {

// The registry is declared before relays and line, so it exists when they register on it.
Metrics::Metrics(const std::string& lineName, const std::vector<int>& addresses)
    : registry(std::make_shared<prometheus::Registry>()), relays(*registry), line(*registry, lineName)
{
    for (const int address : addresses)
        relays.Watch(address);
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

void Metrics::Record(const CycleRecord& record) { relays.Record(record); }

} // namespace kelvo::log
