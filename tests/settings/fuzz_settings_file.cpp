// Any settings file text, and any record bytes inside a well-formed value: reading must neither
// crash nor read past the record, every string it hands out must end within its field, and
// writing a record into any text must give a text that reads back exactly that record.
#include "settings_file.h"
#include "settings_value.h"

#include <algorithm>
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool recordBytes = data[0] & 1;
    const std::string text = recordBytes ? FileAroundRecordBytes(data + 1, size - 1)
                                         : std::string(reinterpret_cast<const char*>(data + 1), size - 1);

    SettingsRecord record = DefaultSettingsRecord();
    const bool parsed = ParseSettingsFile(text, record);
    Check(parsed || !recordBytes);
    CheckTerminated(record);

    const std::string updated = UpdateSettingsFile(text, record);
    SettingsRecord reread{};
    Check(ParseSettingsFile(updated, reread));
    Check(std::memcmp(&reread, &record, sizeof record) == 0);
    return 0;
}
