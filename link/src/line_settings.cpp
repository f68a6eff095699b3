/*
 * Turns the open's list positions into a LineSettings, and derives from a line its bits per
 * character, its time on the wire and the quiet gap that ends a read. Both timings count bits
 * through BitsPerCharacter and return early for a baud rate of zero, so neither ever divides by
 * it.
 */
#include "line_settings.h"

#include "line_choices.h"

#include <algorithm>

namespace kelvo::link {

namespace {

constexpr std::uint32_t kDefaultBaudRate = 9600; // any position beyond the list
constexpr std::chrono::nanoseconds kMinimumQuietGap = std::chrono::milliseconds(1);

} // namespace

LineSettings LineSettingsFromIndexes(int baudIndex, int /*dataBitsIndex*/, int stopBitsIndex,
                                     int parityIndex)
{
    LineSettings line;
    // A negative or too-large position falls back to kDefaultBaudRate instead of reading past the
    // list.
    line.baudRate = baudIndex >= 0 && baudIndex < static_cast<int>(line::kBaudRates.size())
                        ? static_cast<std::uint32_t>(line::kBaudRates[static_cast<std::size_t>(baudIndex)])
                        : kDefaultBaudRate;
    line.dataBits = line::kDataBits;
    // Any position but 0 takes the list's second entry, so no stop-bit position can read outside
    // the two entries.
    line.stopBits = static_cast<std::uint8_t>(line::kStopBits[stopBitsIndex == 0 ? 0 : 1]);
    line.parity = parityIndex == line::kParityEven  ? Parity::Even
                  : parityIndex == line::kParityOdd ? Parity::Odd
                                                    : Parity::None;
    return line;
}

unsigned int BitsPerCharacter(const LineSettings& line)
{
    // 8 data bits, no parity, 1 stop bit: 1 + 8 + 0 + 1 = 10 bits.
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
    // At 9600 baud, 8N1: 7 × 10 = 70 half-character bits, divisor 19200, and 70e9 / 19200 =
    // 3,645,833.3, rounded up to 3,645,834 ns (about 3.65 ms).
    const std::chrono::nanoseconds gap((halfCharacterBits * 1'000'000'000ull + divisor - 1) /
                                       divisor);
    return std::max(gap, kMinimumQuietGap);
}

std::chrono::nanoseconds CharacterTime(const LineSettings& line)
{
    if (line.baudRate == 0) {
        return std::chrono::nanoseconds::zero();
    }
    // Truncated, not rounded: 10 bits at 9600 baud give 1,041,666 ns.
    return std::chrono::nanoseconds(std::uint64_t(BitsPerCharacter(line)) * 1'000'000'000ull / line.baudRate);
}

} // namespace kelvo::link
