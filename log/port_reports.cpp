#include "port_reports.h"

#include "say.h"

#include <cstdio>

namespace kelvo::log {

void PortReports::Failed(int port, const PortOpening& opening)
{
    const bool held = opening.result == PortOpening::Result::Held;
    std::string report;
    if (held) {
        report = "COM" + std::to_string(port) + " (" + opening.devicePath + ") is in use by another program"
            + (opening.holders.empty() ? "" : ": " + opening.holders) + "; it is not taken away, trying again every "
            + std::to_string(kRetryPeriod.count()) + " s";
    } else {
        for (const std::string& message : opening.messages)
            report += (report.empty() ? "" : "\n") + message;
    }
    if (gone || (last && report == *last))
        return;
    last = report;
    if (held) {
        Say(report);
    } else {
        if (!report.empty())
            std::fprintf(stderr, "%s\n", report.c_str());
        Say("COM" + std::to_string(port) + " cannot be opened; trying again every "
            + std::to_string(kRetryPeriod.count()) + " s");
    }
}

void PortReports::Opened(int port)
{
    Say(LineName(port) + " is open");
    last.reset();
    gone = false;
}

void PortReports::Gone(int port, const std::string& devicePath)
{
    Say(LineName(port) + " (" + devicePath + ") is gone; the port is closed, trying again every "
        + std::to_string(kRetryPeriod.count()) + " s");
    gone = true;
}

} // namespace kelvo::log
