// Reading and editing one key of an INI-style text in place, as the Windows private-profile
// functions do, without touching any other byte of the text.
//
// Rules, the same for reading and for editing so that what a save writes is what the next load
// reads:
// - A line ends at LF; a CR right before the LF belongs to the line ending. Lines we add end in
//   CR LF. Any other byte, NUL and non-ASCII included, is just text.
// - A section line is '[' name ']' with optional blanks (space, tab) around it and around the
//   name; whatever follows the ']' is ignored. Section and key names match without regard to
//   ASCII letter case.
// - A key line is a line inside a section with an '=' and a non-blank name before it; blanks
//   around the name and around the value are not part of them.
// - The key that counts is the first one found in any section of the name, in file order: a
//   section written twice is read as one, and a later repetition of the key is ignored and left
//   as it stands when the value is replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

std::optional<std::string_view> FindIniValue(std::string_view text, std::string_view section,
                                             std::string_view key);

// The text with the key's value replaced, or the key added at the end of the first section of
// that name, or the section and the key appended at the end of the text. A replaced key line
// keeps its indentation, the key as it was spelt and its line ending; blanks around its '=' go.
std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value);

} // namespace kelvo
