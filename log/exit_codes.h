// How kelvo-log ends: what its exit status tells a service manager or a script.
#pragma once

namespace kelvo::log {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

} // namespace kelvo::log
