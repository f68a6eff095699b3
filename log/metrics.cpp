#include "metrics.h"

#include <prometheus/exposer.h>
#include <prometheus/registry.h>

#include <exception>

namespace kelvo::log {

namespace {

// One thread answers scrapes: Prometheus asks seldom, and each thread costs memory.
constexpr std::size_t kServerThreads = 1;

} // namespace

Metrics::Metrics() : registry(std::make_shared<prometheus::Registry>()), relays(*registry) {}

Metrics::~Metrics() = default;

bool Metrics::Listen(const std::string& address, std::string& error)
{
    try {
        exposer = std::make_unique<prometheus::Exposer>(address, kServerThreads);
    } catch (const std::exception& failure) {
        error = "cannot listen on " + address + ": " + failure.what();
        return false;
    }
    exposer->RegisterCollectable(registry);
    return true;
}

int Metrics::Port() const
{
    if (!exposer)
        return 0;
    const std::vector<int> ports = exposer->GetListeningPorts();
    return ports.empty() ? 0 : ports.front();
}

void Metrics::Record(const CycleRecord& record) { relays.Record(record); }

} // namespace kelvo::log
