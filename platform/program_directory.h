// The directory that holds the running program: where the program keeps its link library, its
// alarm sounds, its manual and (when it may write there) its settings file.
#pragma once

#include <optional>
#include <string>

namespace kelvo::platform {

// From /proc/self/exe, as the kernel names the executable; none when that cannot be read.
std::optional<std::string> ProgramDirectory();

} // namespace kelvo::platform
