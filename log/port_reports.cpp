/*
 * Turns the results of opening the port into messages on standard error without repeating them. A
 * failed open is said only when its text differs from the last one said, and nothing is said while
 * a serial device that went away still cannot be opened. Opened clears both, so the next failure
 * is news again.
 */
#include "port_reports.h"

#include "open_report.h"
#include "say.h"

namespace kelvo::log {

void PortReports::Failed(const std::string& line, const PortOpening& opening)
{
    const std::string again = "trying again every " + std::to_string(kRetryPeriod.count()) + " s";
    std::string report;
    if (opening.result == PortOpening::Result::Held) {
        report = line + " (" + opening.devicePath + ") is in use by another program"
            + (opening.holders.empty() ? "" : ": " + opening.holders) + "; it is not taken away, " + again;
    } else {
        report = line + " cannot be opened: " + OpenFailureReason(opening) + "; " + again;
    }
    // While `gone` holds, each retry's failure is the same news as the gone report. Otherwise
    // `last` keeps an unchanged reason from being said on every retry.
    if (gone || (last && report == *last))
        return;
    last = report;
    Say(report);
}

void PortReports::Opened(const std::string& line)
{
    Say(line + " is open");
    last.reset();
    gone = false;
}

void PortReports::Gone(const std::string& line, const std::string& devicePath, bool network)
{
    const std::string named = line + (devicePath == line ? std::string() : " (" + devicePath + ")");
    const std::string again = "trying again every " + std::to_string(kRetryPeriod.count()) + " s";
    last.reset();
    if (network) {
        Say(named + ": the connection is lost (the server closed it and took no new one); " + again);
        return;
    }
    Say(named + " is gone; the port is closed, " + again);
    // Set only for a serial device, so after a network line is lost the reason its next open fails
    // is still said.
    gone = true;
}

} // namespace kelvo::log
