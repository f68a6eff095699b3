/*
 * Converts the settings record to and from its hexadecimal text value. Both directions go through
 * BytesOf, a raw copy of the record's 4744 bytes, and ByteSum, their sum reduced to 8 bits, so the
 * written checksum matches SettingsChecksum. Decoding fills a local record and assigns it to the
 * caller's only after every digit and the checksum have passed.
 */
#include "settings_value.h"

#include <array>
#include <cstring>
#include <optional>

namespace kelvo {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

std::optional<std::uint8_t> HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return std::uint8_t(c - '0');
    if (c >= 'A' && c <= 'F')
        return std::uint8_t(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return std::uint8_t(c - 'a' + 10);
    return std::nullopt;
}

// digits must hold at least two characters. DecodeSettingsValue checks the value's length first,
// so every substr it passes here holds exactly two.
std::optional<std::uint8_t> HexByte(std::string_view digits)
{
    const std::optional<std::uint8_t> high = HexDigitValue(digits[0]);
    const std::optional<std::uint8_t> low = HexDigitValue(digits[1]);
    if (!high || !low)
        return std::nullopt;
    // Example: the digits "3F" give 3 << 4 | 15 = 63.
    return std::uint8_t(*high << 4 | *low);
}

void AppendHexByte(std::string& out, std::uint8_t byte)
{
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0x0F]);
}

using RecordBytes = std::array<std::uint8_t, kSettingsRecordBytes>;

std::uint8_t ByteSum(const RecordBytes& bytes)
{
    // An unsigned sum cannot overflow here: 4744 bytes of at most 255 add up to at most 1,209,720,
    // and only the low 8 bits are kept.
    unsigned sum = 0;
    for (std::uint8_t byte : bytes)
        sum += byte;
    return std::uint8_t(sum);
}

RecordBytes BytesOf(const SettingsRecord& record)
{
    RecordBytes bytes;
    std::memcpy(bytes.data(), &record, bytes.size());
    return bytes;
}

} // namespace

std::uint8_t SettingsChecksum(const SettingsRecord& record)
{
    return ByteSum(BytesOf(record));
}

std::string EncodeSettingsValue(const SettingsRecord& record)
{
    const RecordBytes bytes = BytesOf(record);
    std::string value;
    value.reserve(kSettingsValueChars);
    for (std::uint8_t byte : bytes)
        AppendHexByte(value, byte);
    AppendHexByte(value, ByteSum(bytes));
    return value;
}

bool DecodeSettingsValue(std::string_view value, SettingsRecord& record)
{
    // The length check puts byte pairs at offsets 0 to 9486 and the checksum at 9488.
    if (value.size() != kSettingsValueChars)
        return false;
    RecordBytes bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::optional<std::uint8_t> byte = HexByte(value.substr(2 * i, 2));
        if (!byte)
            return false;
        bytes[i] = *byte;
    }
    const std::optional<std::uint8_t> checksum = HexByte(value.substr(2 * bytes.size(), 2));
    if (!checksum || *checksum != ByteSum(bytes))
        return false;

    SettingsRecord decoded;
    std::memcpy(&decoded, bytes.data(), bytes.size());
    // Fields are terminated only after the checksum passes, because the checksum covers the bytes
    // as they were stored.
    for (SettingsString* field : StringFields(decoded))
        TerminateString(*field);
    record = decoded;
    return true;
}

} // namespace kelvo
