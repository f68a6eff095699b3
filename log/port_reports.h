// What kelvo-log says of its port: a port it cannot have once for as long as the reason stays
// the same, the port open again, and a device gone from under an open port.
#pragma once

#include "line_port.h"

#include <chrono>
#include <optional>
#include <string>

namespace kelvo::log {

// How often a port that is held by another program, or missing, is tried again.
inline constexpr std::chrono::seconds kRetryPeriod{3};

class PortReports {
public:
    void Failed(int port, const PortOpening& opening);
    void Opened(int port);
    // The device went away under an open port: said once, and the failed opens that follow
    // until it is back are the same news.
    void Gone(int port, const std::string& devicePath);

private:
    std::optional<std::string> last;
    bool gone = false;
};

} // namespace kelvo::log
