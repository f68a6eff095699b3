/*
 * Helpers for serial line settings: the time one character takes on the wire, a short text form of
 * the settings, a check of a baud rate against the relay's list, and parsing of a parity name.
 */
#include "kelvo/sim/line_settings.h"

#include "line_choices.h"

#include <algorithm>
#include <array>

namespace kelvo::sim {

namespace {

constexpr int kStartBits = 1;

char ParityLetter(Parity parity)
{
    switch (parity) {
    case Parity::Even: return 'E';
    case Parity::Odd: return 'O';
    case Parity::None: break;
    }
    return 'N';
}

} // namespace

std::chrono::nanoseconds CharacterTime(const LineSettings& line, int dataBits)
{
    const int parityBits = line.parity == Parity::None ? 0 : 1;
    // For example, 8 data bits, even parity and 1 stop bit make 1+8+1+1 = 11 bits; at 9600 baud,
    // 11e9/9600 gives 1,145,833 ns.
    const long long bits = kStartBits + dataBits + parityBits + line.stopBits;
    // A zero or negative baud counts as 1, so the division is never by zero.
    const long long baud = std::max(line.baud, 1);
    return std::chrono::nanoseconds(bits * 1'000'000'000LL / baud);
}

std::string Describe(const LineSettings& line)
{
    return std::to_string(line.baud) + " bit/s " + std::to_string(kRelayDataBits) +
           ParityLetter(line.parity) + std::to_string(line.stopBits);
}

bool IsRelayBaud(int baud)
{
    return std::find(line::kBaudRates.begin(), line::kBaudRates.end(), baud) != line::kBaudRates.end();
}

std::optional<Parity> ParseParity(const std::string& text)
{
    // Parity's values follow the list positions.
    static_assert(int(Parity::Even) == line::kParityEven && int(Parity::Odd) == line::kParityOdd);
    // The match is exact, including letter case; the name's position in the list becomes the
    // Parity value, and an unknown name gives nullopt.
    for (std::size_t i = 0; i < line::kParityNames.size(); ++i) {
        if (text == line::kParityNames[i])
            return Parity(i);
    }
    return std::nullopt;
}

} // namespace kelvo::sim
