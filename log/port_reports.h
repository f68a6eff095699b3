// What kelvo-log says of its port: a port it cannot have once for as long as the reason stays
// the same, the port open again, and a device gone from under an open port.
#pragma once

#include "line_port.h"
#include "log_options.h"

#include <chrono>
#include <optional>
#include <string>

namespace kelvo::log {


class PortReports {
public:
    // `line` as the reports name it: "COM5", or a network line's URL.
    void Failed(const std::string& line, const PortOpening& opening);
    void Opened(const std::string& line);
    // The device went away under an open port: said once, and the failed opens that follow
    // until it is back are the same news. A network line's connection lost is said as such, and
    // why the next open fails (the server refuses, does not answer) is news of its own.
    void Gone(const std::string& line, const std::string& devicePath, bool network);

private:
    std::optional<std::string> last;
    bool gone = false;
};

} // namespace kelvo::log
