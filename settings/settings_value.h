// The record as the settings file holds it: two upper-case hexadecimal digits per record byte,
// high nibble first, then two more for a checksum byte, the low 8 bits of the sum of all bytes.
// This is the encoding of the Windows private-profile structure functions, so a file written by
// the Windows program reads here and the other way round.
#pragma once

#include "settings_record.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo {

inline constexpr std::size_t kSettingsChecksumDigits = 2;
inline constexpr std::size_t kSettingsValueChars = 2 * kSettingsRecordBytes + kSettingsChecksumDigits; // 9490

std::uint8_t SettingsChecksum(const SettingsRecord& record);

std::string EncodeSettingsValue(const SettingsRecord& record);

// Accepts exactly 9490 hexadecimal digits whose checksum matches; lower-case letters are read as
// well, since a hand-edited file is still protected by its checksum. On success the record gets
// the decoded bytes, with every string field made safe to read (TerminateString); on failure it
// is left as it was.
bool DecodeSettingsValue(std::string_view value, SettingsRecord& record);

} // namespace kelvo
