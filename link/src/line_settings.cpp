#include "line_settings.h"

#include <algorithm>

namespace kelvo::link {

namespace {

constexpr std::uint32_t kBaudRates[] = {2400, 4800, 9600, 19200}; // list positions 0 to 3
constexpr std::uint32_t kDefaultBaudRate = 9600;                  // any other position
constexpr std::uint8_t kDataBits = 8;                             // whatever the position
constexpr int kParityEvenIndex = 1;
constexpr int kParityOddIndex = 2;
constexpr std::chrono::nanoseconds kMinimumQuietGap = std::chrono::milliseconds(1);

} // namespace

LineSettings LineSettingsFromIndexes(int baudIndex, int /*dataBitsIndex*/, int stopBitsIndex,
                                     int parityIndex)
{
    LineSettings line;
    line.baudRate = baudIndex >= 0 && baudIndex < static_cast<int>(std::size(kBaudRates))
                        ? kBaudRates[baudIndex]
                        : kDefaultBaudRate;
    line.dataBits = kDataBits;
    line.stopBits = stopBitsIndex == 0 ? 1 : 2;
    line.parity = parityIndex == kParityEvenIndex  ? Parity::Even
                  : parityIndex == kParityOddIndex ? Parity::Odd
                                                   : Parity::None;
    return line;
}

unsigned int BitsPerCharacter(const LineSettings& line)
{
    return 1u + line.dataBits + (line.parity == Parity::None ? 0u : 1u) + line.stopBits;
}

std::chrono::nanoseconds QuietGap(const LineSettings& line)
{
    if (line.baudRate == 0) {
        return kMinimumQuietGap;
    }
    // 3.5 characters = 7 half characters, rounded up to the next nanosecond.
    const std::uint64_t halfCharacterBits = 7ull * BitsPerCharacter(line);
    const std::uint64_t divisor = 2ull * line.baudRate;
    const std::chrono::nanoseconds gap((halfCharacterBits * 1'000'000'000ull + divisor - 1) /
                                       divisor);
    return std::max(gap, kMinimumQuietGap);
}

std::chrono::nanoseconds CharacterTime(const LineSettings& line)
{
    if (line.baudRate == 0) {
        return std::chrono::nanoseconds::zero();
    }
    return std::chrono::nanoseconds(std::uint64_t(BitsPerCharacter(line)) * 1'000'000'000ull / line.baudRate);
}

} // namespace kelvo::link
