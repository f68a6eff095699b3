// Everything kelvo-log tells a person goes to standard error through here, each line whole: a
// journal or a terminal never sees two lines cut into each other.
#pragma once

#include <string>

namespace kelvo::log {

// "kelvo-log: <line>".
void Say(const std::string& line);
// Lines that carry their own form (alarm episodes: "<time> relay 1 sensor 2 trip: episode start"),
// each ending in a line end, in one write.
void SayLines(const std::string& lines);

} // namespace kelvo::log
