// The integer reading rule of the C library and of the dialogs' value exchange: white space is
// skipped, then an optional sign and decimal digits; the number ends at the first other
// character and the rest is ignored. Plain functions over UTF-16 text.
#pragma once

#include <optional>
#include <string_view>

namespace kelvo {

// The number at the start of `text`, or nothing when no digit follows the white space and sign.
// Numbers beyond the 32-bit range are held at its ends.
std::optional<int> ReadIntegerPrefix(std::u16string_view text);

// As the C library's conversion: a text without digits gives 0.
int IntegerOfText(std::u16string_view text);

} // namespace kelvo
