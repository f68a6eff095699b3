// The ranges the settings dialog accepts for the numbers it edits, and for the delays the same
// limits on what the program hands to the link library whatever the settings file holds (the file
// is not range-checked on load). The delays are bounded so that one transaction, and with it every
// disconnect, stays well inside the five seconds a stop may take. A user types a Modbus slave
// address; one read from the file goes to the library as it is, and its low 8 bits address the
// relay.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kelvo {

struct IntegerRange {
    std::int32_t low;
    std::int32_t high;

    constexpr bool Contains(std::int64_t value) const { return value >= low && value <= high; }
    constexpr std::int32_t Clamp(std::int32_t value) const { return std::clamp(value, low, high); }
};

inline constexpr IntegerRange kDeviceAddressRange{1, 247};
inline constexpr IntegerRange kReadDelayRange{0, 2000};
inline constexpr IntegerRange kWriteDelayRange{0, 2000};

} // namespace kelvo
