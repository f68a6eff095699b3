/*
 * Reads the /proc/self/exe link and drops its last path component to get the program's directory.
 */
#include "program_directory.h"

#include <climits>
#include <cstddef>
#include <unistd.h>

namespace kelvo::platform {

std::optional<std::string> ProgramDirectory()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // A link that fills the whole buffer may have been cut short, so it counts as unreadable.
    if (length <= 0 || std::size_t(length) >= sizeof buffer)
        return std::nullopt;
    const std::string program(buffer, std::size_t(length));
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;
    return slash == 0 ? "/" : program.substr(0, slash);
}

} // namespace kelvo::platform
