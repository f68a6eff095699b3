#include "say.h"

#include <cstdio>

namespace kelvo::log {

void Say(const std::string& line)
{
    const std::string whole = "kelvo-log: " + line + "\n";
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
}

std::string LineName(int port) { return "COM" + std::to_string(port); }

} // namespace kelvo::log
