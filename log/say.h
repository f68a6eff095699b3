// kelvo-log's own lines on standard error, each one whole.
#pragma once

#include <string>

namespace kelvo::log {

// "kelvo-log: <line>".
void Say(const std::string& line);

// "COM5": the line as the settings and the reports name it.
std::string LineName(int port);

} // namespace kelvo::log
