// UTF-8 <-> UTF-16 for the record's path fields. File names on this platform are bytes, usually
// UTF-8; the record holds UTF-16, so a path survives the trip only if it is valid on both sides.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// For display and editing: whatever cannot be converted becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// For paths: nothing when the input is not valid, because a replaced character would name
// another file.
std::optional<std::u16string> Utf8ToUtf16Exact(std::string_view text);
std::optional<std::string> Utf16ToUtf8Exact(std::u16string_view text);

} // namespace kelvo
