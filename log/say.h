// kelvo-log's own lines on standard error, each one whole.
#pragma once

#include <string>

namespace kelvo::log {

// "kelvo-log: <line>".
void Say(const std::string& line);

} // namespace kelvo::log
