/*
 * Parses a leading decimal integer from UTF-16 text by C-style rules and clamps it to the int
 * range; IntegerOfText turns the no-digit case into 0.
 */
#include "integer_text.h"

#include <cstdint>
#include <limits>

namespace kelvo {

namespace {

// The C locale's white space.
bool IsSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

constexpr int kRadix = 10;

} // namespace

std::optional<int> ReadIntegerPrefix(std::u16string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && IsSpace(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    if (at >= text.size() || !IsDigit(text[at]))
        return std::nullopt;
    // Accumulated in 64 bits and held there once it has left the 32-bit range for good.
    constexpr std::int64_t kCeiling = std::int64_t(std::numeric_limits<int>::max()) + 1;
    std::int64_t magnitude = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
        // Once magnitude passes kCeiling it stops growing, so 64 bits never overflow however many
        // digits follow; "-2147483648" gives exactly the int minimum, and one more digit gives a
        // value that is clamped.
        if (magnitude <= kCeiling)
            magnitude = magnitude * kRadix + (text[at] - u'0');
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

int IntegerOfText(std::u16string_view text)
{
    // Any text with no digit after the white space and sign, such as "" or "-x", gives 0.
    return ReadIntegerPrefix(text).value_or(0);
}

} // namespace kelvo
