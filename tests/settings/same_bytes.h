// Two records compared as a file keeps them: byte for byte, padding and all.
#pragma once

#include "settings_record.h"

#include <cstring>

namespace kelvo::test {

inline bool SameBytes(const SettingsRecord& a, const SettingsRecord& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace kelvo::test
