/*
 * Tests the INI text functions against tables of cases, each naming what it shows. FindIniValue
 * returns a view into the given text for the first matching key, or nothing. SetIniValue returns a
 * new text, and the second test reads each result back through FindIniValue, so the two functions
 * must agree on where the key lives.
 */
#include "ini_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelvo {
namespace {

using namespace std::string_literals;

// Section and key names match without regard to letter case or surrounding blanks, and only the
// first section or key that matches counts. A CR alone leaves "settings=AB" on the section's own
// line, where it counts as text after the bracket, so no key is found.
TEST(IniText, FindsTheValueAsTheWindowsProfileFunctionsWould)
{
    const struct {
        const char* what;
        std::string text;
        // An empty optional means the key must not be found at all, which is not the same as an
        // empty value.
        std::optional<std::string> value;
    } cases[] = {
        {"plain", "[system]\r\nsettings=AB\r\n", "AB"},
        {"letter case of section and key", "[SYSTEM]\r\nSettings=AB\r\n", "AB"},
        {"blanks around names, '=' and value", "  [ System ]  \r\n\t settings \t=  AB \r\n", "AB"},
        {"LF line endings", "[system]\nsettings=AB\n", "AB"},
        {"last line without ending", "[system]\r\nsettings=AB", "AB"},
        {"empty value", "[system]\r\nsettings=\r\n", ""},
        {"text after the section's bracket", "[system] ; main\r\nsettings=AB\r\n", "AB"},
        {"first of a repeated key", "[system]\r\nsettings=AB\r\nsettings=CD\r\n", "AB"},
        {"key in the repetition of a section", "[system]\r\nx=1\r\n[other]\r\n[system]\r\nsettings=CD\r\n", "CD"},
        {"value holding '='", "[system]\r\nsettings=A=B\r\n", "A=B"},
        {"no file content", "", std::nullopt},
        {"key before any section", "settings=AB\r\n[system]\r\n", std::nullopt},
        {"key in another section", "[system]\r\n[other]\r\nsettings=AB\r\n", std::nullopt},
        {"section name only similar", "[systems]\r\nsettings=AB\r\n", std::nullopt},
        {"key name only similar", "[system]\r\nsettings2=AB\r\n", std::nullopt},
        {"unclosed section line", "[system\r\nsettings=AB\r\n", std::nullopt},
        {"key without '='", "[system]\r\nsettings AB\r\n", std::nullopt},
        {"CR alone is no line ending", "[system]\rsettings=AB\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // The returned view points into c.text, which lives for the whole iteration.
        const std::optional<std::string_view> value = FindIniValue(c.text, "system", "settings");
        // The expected string becomes a view so that both sides have the same type; a case without
        // a value passes only when nothing was found.
        EXPECT_EQ(value, c.value ? std::optional<std::string_view>(*c.value) : std::nullopt) << c.what;
    }
}

// SetIniValue keeps the key's spelling and indentation but drops blanks around '=' and after the
// value. It adds a missing key after the last non-blank line of the first matching section and
// appends a missing section at the end, giving added lines CRLF endings.
TEST(IniText, ChangesOnlyTheValueAndKeepsEveryOtherByte)
{
    const struct {
        const char* what;
        std::string before;
        std::string after;
    } cases[] = {
        {"no text at all", "", "[system]\r\nsettings=NEW\r\n"},
        {"value replaced, other sections and line endings kept",
         "; top\n[a]\r\nk=v\n[system]\r\nsettings=OLD\r\nafter=1\n[b]\r\nx=y",
         "; top\n[a]\r\nk=v\n[system]\r\nsettings=NEW\r\nafter=1\n[b]\r\nx=y"},
        {"key spelling and indentation kept, blanks around '=' dropped",
         "[System]\r\n  Settings  =  OLD  \n", "[System]\r\n  Settings=NEW\n"},
        {"last line without ending stays so", "[system]\r\nsettings=OLD", "[system]\r\nsettings=NEW"},
        {"only the first of a repeated key", "[system]\r\nsettings=OLD\r\nsettings=OTHER\r\n",
         "[system]\r\nsettings=NEW\r\nsettings=OTHER\r\n"},
        {"key added after the section's last line, before its blank lines",
         "[system]\r\nx=1\r\n\r\n[b]\r\n", "[system]\r\nx=1\r\nsettings=NEW\r\n\r\n[b]\r\n"},
        {"key added to a section line without ending", "[x]\r\n[system]", "[x]\r\n[system]\r\nsettings=NEW\r\n"},
        {"key added to the first of two sections", "[system]\r\na=1\r\n[system]\r\nb=2\r\n",
         "[system]\r\na=1\r\nsettings=NEW\r\n[system]\r\nb=2\r\n"},
        {"section appended after a last line without ending", "[a]\r\nk=v",
         "[a]\r\nk=v\r\n[system]\r\nsettings=NEW\r\n"},
        {"bytes that are not ASCII pass through", "[a]\r\nk=\xD0\x96\0\xFF\r\n"s,
         "[a]\r\nk=\xD0\x96\0\xFF\r\n[system]\r\nsettings=NEW\r\n"s},
    };
    for (const auto& c : cases) {
        const std::string after = SetIniValue(c.before, "system", "settings", "NEW");
        EXPECT_EQ(after, c.after) << c.what;
        // Each result must also read back the value just set.
        EXPECT_EQ(FindIniValue(after, "system", "settings"), std::optional<std::string_view>("NEW")) << c.what;
    }
}

} // namespace
} // namespace kelvo
