/*
 * Finds and rewrites one key of an INI text through byte offsets into the original, so every byte
 * outside the edited span is copied through unchanged. LocateKey walks the text line by line with
 * LineAt. It tracks whether the current section's name matches and remembers the last non-blank
 * line of the first matching section. FindIniValue slices the value out at the offsets LocateKey
 * returns, and SetIniValue splices around them a new value, a new key line, or a new section with
 * its key.
 */
#include "ini_text.h"

#include <algorithm>
#include <cstddef>

namespace kelvo {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kBlanks = " \t";
constexpr std::size_t kNone = std::string_view::npos;

std::string_view Trim(std::string_view s)
{
    const std::size_t first = s.find_first_not_of(kBlanks);
    if (first == kNone)
        return {};
    // find_last_not_of cannot fail here, because a non-blank was already found; for "  ab " first
    // is 2 and last is 3, giving a length of 2.
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    // Only ASCII letters fold, byte by byte, so any other byte must match exactly; the
    // four-iterator std::equal is false when the lengths differ.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

// One line of the text: [begin, contentEnd) is its content, [contentEnd, end) its line ending.
struct Line {
    std::size_t begin;
    std::size_t contentEnd;
    std::size_t end;
};

Line LineAt(std::string_view text, std::size_t begin)
{
    const std::size_t lf = text.find('\n', begin);
    if (lf == kNone)
        return {begin, text.size(), text.size()};
    // The lf > begin check keeps the CR test inside this line, since an empty line's lf - 1 is the
    // previous line's last byte; for "a\r\n" at 0, lf is 2, contentEnd 1 and end 3, and a last
    // line without LF runs to the text's end with an empty ending.
    const std::size_t contentEnd = lf > begin && text[lf - 1] == '\r' ? lf - 1 : lf;
    return {begin, contentEnd, lf + 1};
}

std::optional<std::string_view> SectionName(std::string_view content)
{
    const std::string_view trimmed = Trim(content);
    if (trimmed.empty() || trimmed.front() != '[')
        return std::nullopt;
    // A line with '[' but no ']' is not a section line, so inside a section it can still be read
    // as a key line.
    const std::size_t close = trimmed.find(']');
    if (close == kNone)
        return std::nullopt;
    return Trim(trimmed.substr(1, close - 1));
}

// Where the key stands in the text, or, failing that, where a new key line would go.
struct KeyPlace {
    bool keyFound = false;
    std::size_t nameEnd = 0;  // end of the key's name (before any blank and the '=')
    std::size_t valueBegin = 0;
    std::size_t valueEnd = 0;
    std::size_t lineContentEnd = 0;
    bool sectionFound = false;
    Line lastSectionLine{}; // last non-blank line of the first section with the name
};

KeyPlace LocateKey(std::string_view text, std::string_view section, std::string_view key)
{
    KeyPlace place;
    bool inSection = false;
    bool inFirstSection = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const Line line = LineAt(text, pos);
        pos = line.end;
        const std::string_view content = text.substr(line.begin, line.contentEnd - line.begin);
        if (const std::optional<std::string_view> name = SectionName(content)) {
            // Each section line resets inSection, so a repeated section is searched again, but
            // only its first occurrence moves lastSectionLine, which decides where a new key is
            // inserted.
            inSection = EqualsIgnoringCase(*name, section);
            inFirstSection = inSection && !place.sectionFound;
            if (inFirstSection) {
                place.sectionFound = true;
                place.lastSectionLine = line;
            }
            continue;
        }
        if (!inSection)
            continue;
        // Blank lines are not recorded, so a new key goes right after the section's last content
        // and before any blank lines that separate it from the next section.
        if (inFirstSection && !Trim(content).empty())
            place.lastSectionLine = line;
        const std::size_t equals = content.find('=');
        if (equals == kNone)
            continue;
        const std::string_view name = Trim(content.substr(0, equals));
        if (name.empty() || !EqualsIgnoringCase(name, key))
            continue;
        const std::string_view rest = content.substr(equals + 1);
        const std::string_view value = Trim(rest);
        place.keyFound = true;
        // The offsets come from pointer differences because name and value are views into text;
        // for "key = 5\r\n" at 0, nameEnd is 3, valueBegin 6, valueEnd 7 and lineContentEnd 7.
        place.nameEnd = std::size_t(name.data() + name.size() - text.data());
        // An empty value is placed at the line's content end, so its slice is empty but has a
        // position.
        place.valueBegin = value.empty() ? line.contentEnd : std::size_t(value.data() - text.data());
        place.valueEnd = place.valueBegin + value.size();
        place.lineContentEnd = line.contentEnd;
        return place;
    }
    return place;
}

std::string KeyLine(std::string_view key, std::string_view value)
{
    return std::string(key) + "=" + std::string(value) + std::string(kLineEnd);
}

} // namespace

std::optional<std::string_view> FindIniValue(std::string_view text, std::string_view section,
                                             std::string_view key)
{
    const KeyPlace place = LocateKey(text, section, key);
    if (!place.keyFound)
        return std::nullopt;
    return text.substr(place.valueBegin, place.valueEnd - place.valueBegin);
}

std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value)
{
    const KeyPlace place = LocateKey(text, section, key);
    std::string out;
    out.reserve(text.size() + section.size() + key.size() + value.size() + 8);
    if (place.keyFound) {
        out.append(text.substr(0, place.nameEnd));
        out.append("=");
        out.append(value);
        // Copying resumes at lineContentEnd rather than at valueEnd, so blanks after the old value
        // are dropped along with the value itself.
        out.append(text.substr(place.lineContentEnd));
        return out;
    }
    // A new line goes after a complete line; a last line without its ending gets one first.
    const std::size_t insertAt = place.sectionFound ? place.lastSectionLine.end : text.size();
    out.append(text.substr(0, insertAt));
    // An empty text gets no leading line ending; for "[a]\r\nx=1" with key y, a CR LF is added
    // after "x=1", giving "[a]\r\nx=1\r\ny=v\r\n".
    if (!out.empty() && out.back() != '\n')
        out.append(kLineEnd);
    if (!place.sectionFound)
        out.append("[").append(section).append("]").append(kLineEnd);
    out.append(KeyLine(key, value));
    // The text after the insertion point follows unchanged; it is empty when appending at the end.
    out.append(text.substr(insertAt));
    return out;
}

} // namespace kelvo
