#include "say.h"

#include <cstdio>

namespace kelvo::log {

void Say(const std::string& line)
{
    const std::string whole = "kelvo-log: " + line + "\n";
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
}

} // namespace kelvo::log
