// Serial line settings of the simulated relay, and how long one character takes on the wire.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kelvo::sim {

enum class Parity { None, Even, Odd };

// The relay always works with 8 data bits; only these three are configurable on it.
struct LineSettings {
    int baud = 2400;
    Parity parity = Parity::None;
    int stopBits = 1;

    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

inline constexpr int kRelayDataBits = 8;

// One character: start bit, data bits, optional parity bit, stop bits.
std::chrono::nanoseconds CharacterTime(const LineSettings& line, int dataBits = kRelayDataBits);

// "2400 bit/s 8N1"
std::string Describe(const LineSettings& line);

// True for the speeds the relay can be set to.
bool IsRelayBaud(int baud);

// Parses "none" / "even" / "odd".
std::optional<Parity> ParseParity(const std::string& text);

} // namespace kelvo::sim
