#include "line_metrics.h"

#include "open_report.h"

#include <prometheus/gauge.h>
#include <prometheus/registry.h>

namespace kelvo::log {

LineMetrics::LineMetrics(prometheus::Registry& registry, const std::string& line)
    : open_(prometheus::BuildGauge()
                .Name("kelvo_line_open")
                .Help("1 while kelvo-log has its line open, else 0")
                .Register(registry)),
      failure_(prometheus::BuildGauge()
                   .Name("kelvo_line_open_failure")
                   .Help("1 for the cause of the last failed open while the line is not open, else 0")
                   .Register(registry)),
      line_(line)
{
    Set(false, KELVO_OPEN_NONE);
}

void LineMetrics::Opened() { Set(true, KELVO_OPEN_OK); }

void LineMetrics::NotOpened(int cause) { Set(false, cause); }

void LineMetrics::Lost() { Set(false, KELVO_OPEN_NONE); }

// Every cause is a series of its own at all times, so that a cause that comes up is a change of
// value, which a rule sees at once, rather than a new series.
void LineMetrics::Set(bool open, int cause)
{
    open_.Add({{"line", line_}}).Set(open ? 1.0 : 0.0);
    const char* named = open || cause == KELVO_OPEN_NONE ? "" : OpenCauseName(cause);
    for (const int each : kOpenCauses) {
        const char* name = OpenCauseName(each);
        failure_.Add({{"line", line_}, {"cause", name}}).Set(std::string_view(name) == named ? 1.0 : 0.0);
    }
}

} // namespace kelvo::log
