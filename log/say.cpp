/*
 * Writes each message to standard error in one write and flushes it at once.
 */
#include "say.h"

#include <cstdio>

namespace kelvo::log {

void Say(const std::string& line) { SayLines("kelvo-log: " + line + "\n"); }

void SayLines(const std::string& lines)
{
    std::fwrite(lines.data(), 1, lines.size(), stderr);
    std::fflush(stderr);
}

} // namespace kelvo::log
