/*
 * Converts between UTF-8 and UTF-16 one code point at a time. NextFromUtf8 and NextFromUtf16 each
 * decode one code point and move the position past it, and return nothing for an ill-formed
 * sequence. AppendUtf16 and AppendUtf8 encode a code point. Convert pairs one reader with one
 * writer. It either replaces each bad sequence with U+FFFD or, in the exact variants, fails at the
 * first one.
 */
#include "utf_convert.h"

#include <cstdint>

namespace kelvo {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

constexpr bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
constexpr bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Reads one code point at `pos` and advances past it; an ill-formed sequence yields nothing and
// skips one byte, so the caller can replace it and go on.
std::optional<char32_t> NextFromUtf8(std::string_view text, std::size_t& pos)
{
    // pos moves past the lead byte before any check, so a bad sequence uses up exactly one byte
    // and the loop always makes progress.
    const auto lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80)
        return lead;
    int continuation = 0;
    char32_t c = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        continuation = 1, c = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        continuation = 2, c = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        continuation = 3, c = lead & 0x07, smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is ill-formed.
    if (text.size() - pos < std::size_t(continuation))
        return std::nullopt;
    for (int i = 0; i < continuation; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + std::size_t(i)]);
        if ((byte & 0xC0) != 0x80)
            return std::nullopt;
        c = (c << 6) | (byte & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the smallest two-byte value 0x80), values
    // above U+10FFFF, and encoded surrogates.
    if (c < smallest || c > kMaxCodePoint || IsSurrogate(c))
        return std::nullopt;
    // Continuation bytes are consumed only when the whole sequence is valid, so the next call
    // starts at the byte after the lead.
    pos += std::size_t(continuation);
    return c;
}

std::optional<char32_t> NextFromUtf16(std::u16string_view text, std::size_t& pos)
{
    const char32_t unit = text[pos++];
    if (!IsSurrogate(unit))
        return unit;
    // A lone low surrogate, or a high surrogate with no low one after it, is ill-formed. Only that
    // one unit is consumed, so the next unit is read afresh.
    if (!IsHighSurrogate(unit) || pos == text.size() || !IsLowSurrogate(text[pos]))
        return std::nullopt;
    const char32_t low = text[pos++];
    // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

void AppendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out.push_back(char16_t(c));
    } else {
        c -= 0x10000;
        // Example: U+1F600 minus 0x10000 is 0xF600, which gives D800 + 0x3D = D83D and DC00 +
        // 0x200 = DE00.
        out.push_back(char16_t(0xD800 + (c >> 10)));
        out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    }
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        // In this file only decoded valid code points or U+FFFD reach here, so the four-byte form
        // never goes past U+10FFFF.
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// One conversion loop for all four directions: `exact` turns the first bad sequence into failure.
template <typename Out, typename In, typename Next, typename Append>
std::optional<Out> Convert(In text, bool exact, Next next, Append append)
{
    Out out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::optional<char32_t> c = next(text, pos);
        if (!c && exact)
            return std::nullopt;
        // In the non-exact mode each bad sequence becomes U+FFFD, which is three UTF-8 bytes or
        // one UTF-16 unit.
        append(out, c.value_or(kReplacement));
    }
    return out;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view text)
{
    // With exact false, Convert never returns nothing, so the dereference always has a value.
    return *Convert<std::u16string>(text, false, NextFromUtf8, AppendUtf16);
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    return *Convert<std::string>(text, false, NextFromUtf16, AppendUtf8);
}

std::optional<std::u16string> Utf8ToUtf16Exact(std::string_view text)
{
    return Convert<std::u16string>(text, true, NextFromUtf8, AppendUtf16);
}

std::optional<std::string> Utf16ToUtf8Exact(std::u16string_view text)
{
    return Convert<std::string>(text, true, NextFromUtf16, AppendUtf8);
}

} // namespace kelvo
