/*
 * Fills and reads the fixed-size UTF-16 path fields of the settings record, and builds the default
 * record. SetString and TerminateString both leave a zero unit within a field's first 260 units
 * and never cut between a high surrogate and its partner. GetString stops at the first zero unit
 * or at the field's end, so it returns at most a whole field. SoundPath and AppPath choose a field
 * by alarm kind through one template each, which serves both the const and the non-const
 * overloads.
 */
#include "settings_record.h"

#include "utf_convert.h"

#include <algorithm>

namespace kelvo {
namespace {

constexpr bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Length up to the terminator, or the whole field when it has none.
std::size_t StringLength(const SettingsString& field)
{
    // std::find returns end() when there is no zero unit, which gives 261, the whole field.
    return std::size_t(std::find(field.begin(), field.end(), u'\0') - field.begin());
}

// auto& carries the record's constness over to the returned field, so one body serves both
// overloads.
template <typename Record>
auto& SoundPathOf(Record& record, AlarmKind kind)
{
    switch (kind) {
    case AlarmKind::Trip: return record.soundTrip;
    case AlarmKind::Alarm: return record.soundAlarm;
    case AlarmKind::Ventilation: return record.soundVentilation;
    // Failure, and any value outside the four named kinds, falls through to the failure field, so
    // every kind gets a field.
    case AlarmKind::Failure: break;
    }
    return record.soundFailure;
}

template <typename Record>
auto& AppPathOf(Record& record, AlarmKind kind)
{
    switch (kind) {
    case AlarmKind::Trip: return record.appTrip;
    case AlarmKind::Alarm: return record.appAlarm;
    case AlarmKind::Ventilation: return record.appVentilation;
    case AlarmKind::Failure: break;
    }
    return record.appFailure;
}

} // namespace

SettingsRecord DefaultSettingsRecord()
{
    SettingsRecord record{};
    SetString(record.soundTrip, kDefaultSoundTrip);
    SetString(record.soundAlarm, kDefaultSoundAlarm);
    SetString(record.soundVentilation, kDefaultSoundVentilation);
    SetString(record.soundFailure, kDefaultSoundFailure);
    // The int loop index is cast to AlarmKind, so each application path is set empty through
    // AppPath in AlarmKind order.
    for (int kind = 0; kind < kAlarmKindCount; ++kind)
        SetString(AppPath(record, AlarmKind(kind)), u"");
    record.backColor = kDefaultBackColor;
    record.textColor = kDefaultTextColor;
    record.portIndex = 0;
    record.baudIndex = 0;
    record.dataBitsIndex = 0;
    record.stopBitsIndex = 0;
    record.parityIndex = 0;
    record.deviceAddress = kDefaultDeviceAddress;
    record.readDelayMs = kDefaultReadDelayMs;
    record.writeDelayMs = kDefaultWriteDelayMs;
    record.alwaysOnTop = 0;
    return record;
}

std::array<SettingsString*, kSettingsStringCount> StringFields(SettingsRecord& record)
{
    return {&record.settingsPath, &record.soundTrip, &record.soundAlarm, &record.soundVentilation,
            &record.soundFailure, &record.appTrip, &record.appAlarm, &record.appVentilation,
            &record.appFailure};
}

SettingsString& SoundPath(SettingsRecord& record, AlarmKind kind) { return SoundPathOf(record, kind); }
const SettingsString& SoundPath(const SettingsRecord& record, AlarmKind kind) { return SoundPathOf(record, kind); }
SettingsString& AppPath(SettingsRecord& record, AlarmKind kind) { return AppPathOf(record, kind); }
const SettingsString& AppPath(const SettingsRecord& record, AlarmKind kind) { return AppPathOf(record, kind); }

std::u16string GetString(const SettingsString& field)
{
    return std::u16string(field.data(), StringLength(field));
}

std::string GetStringUtf8(const SettingsString& field)
{
    return Utf16ToUtf8(GetString(field));
}

bool SetString(SettingsString& field, std::u16string_view text)
{
    const bool fits = text.size() <= kSettingsStringMaxChars;
    // Example: text of 300 units gives fits false and length 259; if unit 258 is a high surrogate,
    // length drops to 258, so the whole pair is left out.
    std::size_t length = std::min(text.size(), kSettingsStringMaxChars);
    // A cut must not leave half of a surrogate pair behind.
    if (!fits && IsHighSurrogate(text[length - 1]))
        --length;
    // A zero unit inside the text ends the string there, as it would for any reader.
    length = std::min(length, text.substr(0, length).find(u'\0'));
    // find gives npos when there is no zero unit, so the min above keeps length. copy_n returns
    // the end of the copied text, and zeros fill the rest up to unit 260, so no bytes from an
    // earlier, longer value remain.
    std::fill(std::copy_n(text.begin(), length, field.begin()), field.end(), u'\0');
    // Only a cut makes the result false; text that fits but holds a zero unit is shortened at that
    // unit and still returns true.
    return fits;
}

bool SetStringUtf8(SettingsString& field, std::string_view text)
{
    return SetString(field, Utf8ToUtf16(text));
}

void TerminateString(SettingsString& field)
{
    // Only units 0 to 259 are searched; a zero unit anywhere among them leaves the field
    // untouched.
    if (std::find(field.begin(), field.begin() + kSettingsStringMaxChars + 1, u'\0') !=
        field.begin() + kSettingsStringMaxChars + 1)
        return;
    // Example: with no zero unit in 0 to 259, units 0 to 258 are kept and 259 and 260 are zeroed;
    // a high surrogate at 258 moves the cut to 258.
    std::size_t end = kSettingsStringMaxChars;
    if (IsHighSurrogate(field[end - 1]))
        --end;
    std::fill(field.begin() + std::ptrdiff_t(end), field.end(), u'\0');
}

} // namespace kelvo
