/*
 * Checks the fixed-width UTF-16 settings fields and the helpers around them. SetString stores at
 * most 259 units, never splits a surrogate pair, and zeroes every unit it does not fill. GetString
 * stops at the first zero unit or at the field's end, and the UTF-8 wrappers pass through UTF-16.
 * The lossy converters replace bad input while the Exact ones refuse it, and SoundPath and AppPath
 * pick a record's fields by alarm kind.
 */
#include "settings_record.h"
#include "utf_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kelvo {
namespace {

// True when every unit from index first to the end of the field is zero, that is, when nothing of
// an earlier text survives behind the stored one.
bool ZeroFrom(const SettingsString& field, std::size_t first)
{
    return std::all_of(field.begin() + std::ptrdiff_t(first), field.end(), [](char16_t u) { return u == 0; });
}

TEST(SettingsRecord, StringsKeepTheirTextUpTo259Units)
{
    const std::u16string smile = u"\U0001F600"; // two units
    // Each row gives the text passed to SetString, whether it fit, and what GetString then
    // returns. For example, 258 'x' plus the pair is 260 units, one over the limit, so the whole
    // pair is dropped and 258 remain, while 257 plus the pair is exactly 259 and is kept. A zero
    // unit ends the text, so "ab\0cd" reads back as "ab" and still counts as fitting.
    const struct {
        const char* what;
        std::u16string text;
        bool fits;
        std::u16string stored;
    } cases[] = {
        {"empty", u"", true, u""},
        {"Cyrillic", u"Расцепление.wav", true, u"Расцепление.wav"},
        {"259 units", std::u16string(259, u'x'), true, std::u16string(259, u'x')},
        {"260 units cut", std::u16string(260, u'x'), false, std::u16string(259, u'x')},
        {"1000 units cut", std::u16string(1000, u'y'), false, std::u16string(259, u'y')},
        {"pair across the limit dropped whole", std::u16string(258, u'x') + smile, false, std::u16string(258, u'x')},
        {"pair just inside kept", std::u16string(257, u'x') + smile, true, std::u16string(257, u'x') + smile},
        {"zero unit ends the text", std::u16string(u"ab\0cd", 5), true, u"ab"},
    };
    for (const auto& c : cases) {
        SettingsString field;
        field.fill(u'#'); // what a previous longer text left behind
        EXPECT_EQ(SetString(field, c.text), c.fits) << c.what;
        EXPECT_EQ(GetString(field), c.stored) << c.what;
        // The field starts full of '#', so this passes only if SetString cleared every unit past
        // the stored text, including the units of a cut-off tail.
        EXPECT_TRUE(ZeroFrom(field, c.stored.size())) << c.what;
    }
}

TEST(SettingsRecord, Utf8TextGoesInAndOutOfAField)
{
    SettingsString field{};
    EXPECT_TRUE(SetStringUtf8(field, "/home/оператор/звук 😀.wav"));
    EXPECT_EQ(GetString(field), u"/home/оператор/звук 😀.wav");
    EXPECT_EQ(GetStringUtf8(field), "/home/оператор/звук 😀.wav");
}

TEST(SettingsRecord, GetStringNeverReadsPastAFieldWithoutTerminator)
{
    SettingsRecord record{};
    record.soundTrip.fill(u'z');
    record.soundAlarm[0] = u'!'; // the next field starts right after
    // soundTrip is 261 units with no zero among them, so GetString returns all 261 and stops
    // there; had it run on into soundAlarm, the '!' would show up in the result.
    EXPECT_EQ(GetString(record.soundTrip), std::u16string(261, u'z'));
}

TEST(SettingsRecord, ConversionsReplaceOrRefuseWhatIsNotValid)
{
    const struct {
        const char* what;
        std::string utf8;
        std::u16string lossy;
    } bad8[] = {
        {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
        {"cut sequence at the end", "a\xD0", u"a\uFFFD"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    // Each bad UTF-8 sequence becomes one or more U+FFFD in the lossy result, for example two for
    // the overlong C0 AF and four for the sequence beyond U+10FFFF, while the Exact variant yields
    // a value that tests false.
    for (const auto& c : bad8) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.lossy) << c.what;
        EXPECT_FALSE(Utf8ToUtf16Exact(c.utf8)) << c.what;
    }
    const struct {
        const char* what;
        std::u16string utf16;
        std::string lossy;
    } bad16[] = {
        {"lone high surrogate", u"a\xD83D" u"b", "a\xEF\xBF\xBD" "b"},
        {"lone low surrogate at the end", u"a\xDE00", "a\xEF\xBF\xBD"},
    };
    // A surrogate without its partner becomes the three UTF-8 bytes of U+FFFD in the lossy result
    // and makes the Exact variant test false.
    for (const auto& c : bad16) {
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.lossy) << c.what;
        EXPECT_FALSE(Utf16ToUtf8Exact(c.utf16)) << c.what;
    }
    // On valid text the Exact variants return the full conversion, including a surrogate pair and
    // Cyrillic.
    EXPECT_EQ(Utf8ToUtf16Exact("Kelvo 😀 Ж"), std::u16string(u"Kelvo 😀 Ж"));
    EXPECT_EQ(Utf16ToUtf8Exact(u"Kelvo 😀 Ж"), std::string("Kelvo 😀 Ж"));
}

TEST(SettingsRecord, AlarmKindsFindTheirFieldsInRecordOrder)
{
    SettingsRecord record = DefaultSettingsRecord();
    const struct {
        AlarmKind kind;
        const SettingsString* sound;
        const SettingsString* app;
    } cases[] = {
        {AlarmKind::Trip, &record.soundTrip, &record.appTrip},
        {AlarmKind::Alarm, &record.soundAlarm, &record.appAlarm},
        {AlarmKind::Ventilation, &record.soundVentilation, &record.appVentilation},
        {AlarmKind::Failure, &record.soundFailure, &record.appFailure},
    };
    // Compares addresses, not contents, so each kind must map to the field itself; the const
    // overload must return the same address too.
    for (const auto& c : cases) {
        EXPECT_EQ(&SoundPath(record, c.kind), c.sound);
        EXPECT_EQ(&AppPath(record, c.kind), c.app);
        EXPECT_EQ(&SoundPath(std::as_const(record), c.kind), c.sound);
    }
    // The default record has "fan.wav" in the ventilation sound field.
    EXPECT_EQ(GetString(SoundPath(record, AlarmKind::Ventilation)), u"fan.wav");
}

} // namespace
} // namespace kelvo
