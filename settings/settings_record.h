// The one persisted settings record. Its bytes are the settings file's format, stored and loaded
// byte for byte, so every field sits at the offset the file fixes and nothing here may move.
#pragma once

#include "relay_register.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace kelvo {

// Integers go into the file as the machine holds them, so only a little-endian machine may copy
// the record's bytes directly.
static_assert(std::endian::native == std::endian::little, "the settings record is little-endian");

// A path field: UTF-16LE units with a terminating zero unit. The program stores at most 259
// characters and the terminator, so the last unit is never written by it.
inline constexpr std::size_t kSettingsStringUnits = 261;
inline constexpr std::size_t kSettingsStringMaxChars = 259;
using SettingsString = std::array<char16_t, kSettingsStringUnits>;

struct SettingsRecord {
    SettingsString settingsPath;
    SettingsString soundTrip;
    SettingsString soundAlarm;
    SettingsString soundVentilation;
    SettingsString soundFailure;
    SettingsString appTrip;
    SettingsString appAlarm;
    SettingsString appVentilation;
    SettingsString appFailure;
    std::array<std::uint8_t, 2> padding; // never interpreted
    std::uint32_t backColor;             // 0x00BBGGRR
    std::uint32_t textColor;             // 0x00BBGGRR
    std::int32_t portIndex;              // 0 = COM1 .. 19 = COM20
    std::int32_t baudIndex;              // 0 = 2400, 1 = 4800, 2 = 9600, 3 = 19200 bit/s
    std::int32_t dataBitsIndex;          // 0 = 8 bits
    std::int32_t stopBitsIndex;          // 0 = 1, 1 = 2 stop bits
    std::int32_t parityIndex;            // 0 = none, 1 = even, 2 = odd
    std::int32_t deviceAddress;          // its low 8 bits address the relay
    std::int32_t readDelayMs;
    std::int32_t writeDelayMs;
    std::int32_t alwaysOnTop; // 0 or 1
};

inline constexpr std::size_t kSettingsRecordBytes = 4744;

static_assert(sizeof(char16_t) == 2);
static_assert(std::is_standard_layout_v<SettingsRecord> && std::is_trivially_copyable_v<SettingsRecord>);
static_assert(sizeof(SettingsRecord) == kSettingsRecordBytes);
static_assert(offsetof(SettingsRecord, settingsPath) == 0);
static_assert(offsetof(SettingsRecord, soundTrip) == 522);
static_assert(offsetof(SettingsRecord, soundAlarm) == 1044);
static_assert(offsetof(SettingsRecord, soundVentilation) == 1566);
static_assert(offsetof(SettingsRecord, soundFailure) == 2088);
static_assert(offsetof(SettingsRecord, appTrip) == 2610);
static_assert(offsetof(SettingsRecord, appAlarm) == 3132);
static_assert(offsetof(SettingsRecord, appVentilation) == 3654);
static_assert(offsetof(SettingsRecord, appFailure) == 4176);
static_assert(offsetof(SettingsRecord, padding) == 4698);
static_assert(offsetof(SettingsRecord, backColor) == 4700);
static_assert(offsetof(SettingsRecord, textColor) == 4704);
static_assert(offsetof(SettingsRecord, portIndex) == 4708);
static_assert(offsetof(SettingsRecord, baudIndex) == 4712);
static_assert(offsetof(SettingsRecord, dataBitsIndex) == 4716);
static_assert(offsetof(SettingsRecord, stopBitsIndex) == 4720);
static_assert(offsetof(SettingsRecord, parityIndex) == 4724);
static_assert(offsetof(SettingsRecord, deviceAddress) == 4728);
static_assert(offsetof(SettingsRecord, readDelayMs) == 4732);
static_assert(offsetof(SettingsRecord, writeDelayMs) == 4736);
static_assert(offsetof(SettingsRecord, alwaysOnTop) == 4740);

// Defaults of a first start, or of a settings file that could not be read.
inline constexpr std::u16string_view kDefaultSoundTrip = u"trip.wav";
inline constexpr std::u16string_view kDefaultSoundAlarm = u"alarm.wav";
inline constexpr std::u16string_view kDefaultSoundVentilation = u"fan.wav";
inline constexpr std::u16string_view kDefaultSoundFailure = u"error.wav";
inline constexpr std::uint32_t kDefaultBackColor = 0x00EDE9EB; // red 235, green 233, blue 237
inline constexpr std::uint32_t kDefaultTextColor = 0x00000000;
inline constexpr std::int32_t kDefaultDeviceAddress = 1;
inline constexpr std::int32_t kDefaultReadDelayMs = 10;
inline constexpr std::int32_t kDefaultWriteDelayMs = 50;

// A record of zero bytes with the defaults set field by field; settingsPath stays empty, since
// only the load knows where the file is.
SettingsRecord DefaultSettingsRecord();

// The nine path fields in record order.
inline constexpr std::size_t kSettingsStringCount = 9;
std::array<SettingsString*, kSettingsStringCount> StringFields(SettingsRecord& record);

// The sound file and the application of one alarm kind, in AlarmKind order.
SettingsString& SoundPath(SettingsRecord& record, AlarmKind kind);
const SettingsString& SoundPath(const SettingsRecord& record, AlarmKind kind);
SettingsString& AppPath(SettingsRecord& record, AlarmKind kind);
const SettingsString& AppPath(const SettingsRecord& record, AlarmKind kind);

// Text of a field up to its terminator, never past the field's end.
std::u16string GetString(const SettingsString& field);
std::string GetStringUtf8(const SettingsString& field); // unpaired surrogates become U+FFFD

// Stores text with a terminator and zeros after it. Text longer than 259 units is cut at the
// last whole character that fits, and the result is false.
bool SetString(SettingsString& field, std::u16string_view text);
bool SetStringUtf8(SettingsString& field, std::string_view text); // bad UTF-8 becomes U+FFFD

// Makes a field loaded from a file hold what the program itself would store: a field with no
// terminator within its first 260 units is cut to 259 characters (never half a surrogate pair),
// so no reader runs past its end. A field that is already terminated is left byte for byte.
void TerminateString(SettingsString& field);

} // namespace kelvo
