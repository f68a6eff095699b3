#include "settings_value.h"
#include "same_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kelvo {
namespace {

using test::SameBytes;

std::string HexByte(unsigned byte)
{
    constexpr const char* kDigits = "0123456789ABCDEF";
    return {kDigits[(byte >> 4) & 0xF], kDigits[byte & 0xF]};
}

// The checksum worked out from the digits themselves, not from the record.
std::string ChecksumOfDigits(std::string_view digits)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        sum += unsigned(std::stoul(std::string(digits.substr(i, 2)), nullptr, 16));
    return HexByte(sum & 0xFF);
}

// A value whose record bytes are given digit by digit, with a correct checksum.
std::string ValueWithRecordDigits(std::string digits)
{
    return digits + ChecksumOfDigits(digits);
}

TEST(SettingsValue, DefaultRecordShowsTheKnownLandmarks)
{
    const std::string value = EncodeSettingsValue(DefaultSettingsRecord());
    ASSERT_EQ(value.size(), 9490u);
    EXPECT_EQ(value.find_first_not_of("0123456789ABCDEF"), std::string::npos);

    struct Landmark {
        std::size_t at;
        std::string digits;
    };
    const Landmark landmarks[] = {
        {1044, "74007200690070002E007700610076000000"}, // "trip.wav" and its terminator
        {9400, "EBE9ED00"},                             // backColor
        {9408, "00000000"},                             // textColor
        {9456, "01000000"},                             // deviceAddress
        {9464, "0A000000"},                             // readDelayMs
        {9472, "32000000"},                             // writeDelayMs
        {9480, "00000000"},                             // alwaysOnTop
    };
    for (const Landmark& landmark : landmarks)
        EXPECT_EQ(value.substr(landmark.at, landmark.digits.size()), landmark.digits) << "at " << landmark.at;
    EXPECT_EQ(value.substr(9488), ChecksumOfDigits(value.substr(0, 9488)));
}

TEST(SettingsValue, ChecksumWrapsAroundAtEightBits)
{
    SettingsRecord record = DefaultSettingsRecord();
    record.portIndex = 0xFF;
    record.baudIndex = 0xFF;
    const std::string value = EncodeSettingsValue(record);
    EXPECT_EQ(value.substr(9488), ChecksumOfDigits(value.substr(0, 9488)));
    EXPECT_EQ(HexByte(SettingsChecksum(record)), value.substr(9488));
}

TEST(SettingsValue, RejectsEveryDamagedValueAndLeavesTheRecordAlone)
{
    const std::string good = EncodeSettingsValue(DefaultSettingsRecord());
    std::string changedDigit = good;
    changedDigit[9465] = '0'; // readDelayMs 10 -> 0, checksum no longer matches
    std::string changedChecksum = good;
    changedChecksum[9489] = changedChecksum[9489] == '0' ? '1' : '0';
    std::string notHex = good;
    notHex[100] = 'G';
    std::string notHexInChecksum = good;
    notHexInChecksum[9488] = ' ';
    std::string signInside = good;
    signInside[4000] = '-';

    const struct {
        const char* what;
        std::string value;
    } cases[] = {
        {"empty", ""},
        {"9488 characters", good.substr(0, 9488)},
        {"9489 characters", good.substr(0, 9489)},
        {"9491 characters", good + "0"},
        {"9492 characters", good + "00"},
        {"changed digit", changedDigit},
        {"changed checksum", changedChecksum},
        {"non-hex digit", notHex},
        {"non-hex checksum", notHexInChecksum},
        {"minus sign", signInside},
    };
    for (const auto& c : cases) {
        SettingsRecord record = DefaultSettingsRecord();
        record.deviceAddress = 77;
        const SettingsRecord before = record;
        EXPECT_FALSE(DecodeSettingsValue(c.value, record)) << c.what;
        EXPECT_TRUE(SameBytes(record, before)) << c.what;
    }
}

TEST(SettingsValue, ReadsLowerCaseDigits)
{
    SettingsRecord written = DefaultSettingsRecord();
    written.backColor = 0x00ABCDEF;
    std::string value = EncodeSettingsValue(written);
    for (char& c : value)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    SettingsRecord read{};
    ASSERT_TRUE(DecodeSettingsValue(value, read));
    EXPECT_TRUE(SameBytes(read, written));
}

// Bytes after terminators and the padding carry no meaning, but a load followed by a save must
// not change a file the user did not change.
TEST(SettingsValue, KeepsPaddingAndUnitsAfterTerminatorsByteForByte)
{
    std::string digits = EncodeSettingsValue(DefaultSettingsRecord()).substr(0, 9488);
    digits.replace(2 * 4698, 4, "5AA5");          // padding
    digits.replace(2 * (522 + 2 * 20), 8, "41004200"); // "AB" after soundTrip's terminator
    const std::string value = ValueWithRecordDigits(digits);
    SettingsRecord record{};
    ASSERT_TRUE(DecodeSettingsValue(value, record));
    EXPECT_EQ(record.padding[0], 0x5A);
    EXPECT_EQ(GetString(record.soundTrip), u"trip.wav");
    EXPECT_EQ(EncodeSettingsValue(record), value);
}

// A field that fills all 261 units would let any reader run past it: it is cut to the 259
// characters the program itself stores, and only that field changes.
TEST(SettingsValue, CutsAStringWithoutTerminatorToItsLongestStoredLength)
{
    const struct {
        const char* what;
        std::string units; // repeated over the field; four digits a unit, little-endian UTF-16
        char16_t expectedLast;
        std::size_t expectedLength;
    } cases[] = {
        {"plain letters", "4100", u'A', 259},
        {"Cyrillic", "1F04", u'\u041F', 259},
        // U+1F600 pairs: unit 258 starts a pair, so the cut goes before it.
        {"surrogate pairs", "3DD800DE", u'\xDE00', 258},
    };
    for (const auto& c : cases) {
        std::string digits = EncodeSettingsValue(DefaultSettingsRecord()).substr(0, 9488);
        for (std::size_t unit = 0; unit < kSettingsStringUnits; ++unit)
            digits.replace(2 * (2610 + 2 * unit), 4, c.units.substr((4 * unit) % c.units.size(), 4)); // appTrip
        SettingsRecord record{};
        ASSERT_TRUE(DecodeSettingsValue(ValueWithRecordDigits(digits), record)) << c.what;
        const std::u16string text = GetString(record.appTrip);
        EXPECT_EQ(text.size(), c.expectedLength) << c.what;
        EXPECT_EQ(text.back(), c.expectedLast) << c.what;
        EXPECT_EQ(record.appTrip[260], u'\0') << c.what;
        EXPECT_EQ(GetString(record.appAlarm), u"") << c.what;
        EXPECT_EQ(record.deviceAddress, 1) << c.what;
    }
}

} // namespace
} // namespace kelvo
