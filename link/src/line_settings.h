// The serial line that fnCOM_Open derives from its list positions, and the
// read rule's quiet gap that follows from it.
#pragma once

#include <chrono>
#include <cstdint>

namespace kelvo::link {

enum class Parity { None, Even, Odd };

struct LineSettings {
    std::uint32_t baudRate = 9600;
    std::uint8_t dataBits = 8;
    std::uint8_t stopBits = 1;
    Parity parity = Parity::None;

    bool operator==(const LineSettings&) const = default;
};

// baud 0/1/2/3/other = 2400/4800/9600/19200/9600; always 8 data bits; stop 0 = 1, other = 2;
// parity 1 = even, 2 = odd, other = none.
LineSettings LineSettingsFromIndexes(int baudIndex, int dataBitsIndex, int stopBitsIndex,
                                     int parityIndex);

// Start bit, data bits, parity bit if any, stop bits.
unsigned int BitsPerCharacter(const LineSettings& line);

// A read ends once the line has been quiet for longer than this after a byte: 3.5 character
// times (the Modbus RTU end of frame) but never less than 1 ms.
std::chrono::nanoseconds QuietGap(const LineSettings& line);
// The time one character takes on the wire; zero for an unknown speed.
std::chrono::nanoseconds CharacterTime(const LineSettings& line);

} // namespace kelvo::link
