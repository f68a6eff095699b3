// What the program hands to the link library from the settings record, whatever the settings file
// holds (it is not range-checked on load): the delays within the settings dialog's ranges, so that
// no transaction outlasts the five seconds a stop may take, and a port number made without
// overflow. The address needs no limit: its low 8 bits go on the wire (SlaveAddress). Plain
// functions over the record, so that the settings file's fuzzer can try them on every record it
// reads.
#pragma once

#include "relay_decode.h"
#include "settings_ranges.h"
#include "settings_record.h"

#include <cstdint>
#include <limits>

namespace kelvo {

// COM<portIndex + 1>. The last index has no port after it, and no such port exists anyway: it
// stays where it is, and the open fails with its message.
inline int LinkPortNumber(const SettingsRecord& record)
{
    return record.portIndex < std::numeric_limits<std::int32_t>::max() ? record.portIndex + 1 : record.portIndex;
}

inline int LinkReadDelayMs(const SettingsRecord& record)
{
    return kReadDelayRange.Clamp(record.readDelayMs);
}

inline int LinkWriteDelayMs(const SettingsRecord& record)
{
    return kWriteDelayRange.Clamp(record.writeDelayMs);
}

} // namespace kelvo
