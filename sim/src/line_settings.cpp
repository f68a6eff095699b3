#include "kelvo/sim/line_settings.h"

#include <algorithm>
#include <array>

namespace kelvo::sim {

namespace {

constexpr int kStartBits = 1;
constexpr std::array kRelayBauds = {2400, 4800, 9600, 19200};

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
    const long long bits = kStartBits + dataBits + parityBits + line.stopBits;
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
    return std::find(kRelayBauds.begin(), kRelayBauds.end(), baud) != kRelayBauds.end();
}

std::optional<Parity> ParseParity(const std::string& text)
{
    if (text == "none") return Parity::None;
    if (text == "even") return Parity::Even;
    if (text == "odd") return Parity::Odd;
    return std::nullopt;
}

} // namespace kelvo::sim
