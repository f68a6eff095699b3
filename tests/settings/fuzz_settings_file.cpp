// Any settings file text, and any record bytes inside a well-formed value: reading must neither
// crash nor read past the record, every string it hands out must end within its field, and
// writing a record into any text must give a text that reads back exactly that record. Whatever
// integers the record holds (the extremes are put in on purpose), what the program hands to the
// link library from it stays within the settings dialog's ranges, without overflow.
#include "link_arguments.h"
#include "settings_file.h"
#include "settings_value.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace kelvo;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckTerminated(SettingsRecord& record)
{
    for (SettingsString* field : StringFields(record))
        Check(std::find(field->begin(), field->begin() + kSettingsStringMaxChars + 1, u'\0') !=
              field->begin() + kSettingsStringMaxChars + 1);
}

// The input's bytes as record bytes, in a file whose value is correct but for those bytes,
// written in mixed letter case: finds what text alone would take the fuzzer ages to reach.
std::string FileAroundRecordBytes(const std::uint8_t* data, std::size_t size)
{
    SettingsRecord record{};
    std::memcpy(&record, data, std::min(size, sizeof record));
    std::string value = EncodeSettingsValue(record);
    for (std::size_t i = 0; i < value.size(); i += 3)
        value[i] = char(std::tolower(static_cast<unsigned char>(value[i])));
    return "[System]\nSETTINGS = " + value;
}

// Every integer field of the record, and values at the edges of what they hold.
constexpr std::size_t kSignedFieldCount = 9;
std::array<std::int32_t*, kSignedFieldCount> SignedFields(SettingsRecord& record)
{
    return {&record.portIndex,     &record.baudIndex,     &record.dataBitsIndex,
            &record.stopBitsIndex, &record.parityIndex,   &record.deviceAddress,
            &record.readDelayMs,   &record.writeDelayMs,  &record.alwaysOnTop};
}
constexpr std::int32_t kExtremes[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, 247, 248, 2000, 2001, INT_MAX - 1, INT_MAX};

void CheckLinkArguments(const SettingsRecord& record)
{
    const int port = LinkPortNumber(record);
    Check(port == record.portIndex + (record.portIndex == INT_MAX ? 0 : 1));
    Check(kReadDelayRange.Contains(LinkReadDelayMs(record)));
    Check(kWriteDelayRange.Contains(LinkWriteDelayMs(record)));
}

// Each field at each extreme, alone and all at once, colours at both ends: through the file and
// back unchanged, and into the library's arguments.
void CheckExtremes()
{
    for (std::size_t field = 0; field <= kSignedFieldCount; ++field) {
        for (const std::int32_t extreme : kExtremes) {
            SettingsRecord record = DefaultSettingsRecord();
            const auto fields = SignedFields(record);
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (i == field || field == kSignedFieldCount)
                    *fields[i] = extreme;
            }
            record.backColor = static_cast<std::uint32_t>(extreme);
            record.textColor = ~static_cast<std::uint32_t>(extreme);
            SettingsRecord reread{};
            Check(ParseSettingsFile(UpdateSettingsFile("", record), reread));
            Check(std::memcmp(&reread, &record, sizeof record) == 0);
            CheckLinkArguments(reread);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool recordBytes = data[0] & 1;
    const std::string text = recordBytes ? FileAroundRecordBytes(data + 1, size - 1)
                                         : std::string(reinterpret_cast<const char*>(data + 1), size - 1);

    static const bool extremesChecked = (CheckExtremes(), true);
    Check(extremesChecked);

    SettingsRecord record = DefaultSettingsRecord();
    const bool parsed = ParseSettingsFile(text, record);
    Check(parsed || !recordBytes);
    CheckTerminated(record);
    CheckLinkArguments(record);

    const std::string updated = UpdateSettingsFile(text, record);
    SettingsRecord reread{};
    Check(ParseSettingsFile(updated, reread));
    Check(std::memcmp(&reread, &record, sizeof record) == 0);
    return 0;
}
