// A serial line at the level of its bits: characters serialised by one UART and sampled by
// another, each at its own settings. At equal settings the bytes cross unchanged; at another
// speed, parity or data size the receiver makes of them what a real one does: other bytes,
// framing and parity errors, characters lost or added. Pure functions, no clock of their own.
//
// The transmitter: a start bit (low), the data bits least significant first, the parity bit if
// any, the stop bits (high); the line stays high between characters.
// The receiver, as common UARTs work: a falling edge starts a character; the start bit is
// checked half a bit later (still low, or it was a glitch and the receiver waits for the next
// edge); every further bit is sampled in its middle at the receiver's own speed; the parity bit
// is checked, and only the FIRST stop bit (high, or a framing error), so a receiver at one stop
// bit takes a transmitter's two and the reverse. After that sample it waits for the next
// falling edge: a low line (a break, a character of another speed) must go high again first.
// A sample exactly on an edge reads the level after the edge.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kelvo/sim/line_settings.h"

namespace kelvo::sim {

struct UartSettings {
    int baud = 2400;
    int dataBits = kRelayDataBits; // 5 to 8
    Parity parity = Parity::None;
    int stopBits = 1;

    friend bool operator==(const UartSettings&, const UartSettings&) = default;
};

UartSettings UartOf(const LineSettings& line);
// "9600 bit/s 7E1"
std::string Describe(const UartSettings& uart);

// Bits of one character on the wire, stop bits included.
int BitsPerCharacter(const UartSettings& uart);
std::chrono::nanoseconds CharacterTime(const UartSettings& uart);

// A character put on the line: its byte and when its start bit begins, counted from any zero
// the caller likes. Starts are in order, and each character ends before the next begins.
struct SentCharacter {
    std::uint8_t byte = 0;
    std::chrono::nanoseconds start{0};
};

// A character as the receiver made it out. Bits above the receiver's data size are 0.
struct ReceivedCharacter {
    std::uint8_t byte = 0;
    bool framingError = false; // the first stop bit was low
    bool parityError = false;
    std::chrono::nanoseconds start{0}; // the falling edge it started at
    // Once the receiver's whole character (at its own settings) has passed: when the byte is
    // handed on, as the line emulator hands on every byte.
    std::chrono::nanoseconds end{0};

    bool Damaged() const { return framingError || parityError; }
};

// `bytes` sent back to back from `start` on.
std::vector<SentCharacter> BackToBack(std::span<const std::uint8_t> bytes, const UartSettings& sender,
                                      std::chrono::nanoseconds start = {});

// What a receiver at `receiver` makes of the characters a transmitter at `sender` sends.
std::vector<ReceivedCharacter> CrossLine(std::span<const SentCharacter> sent, const UartSettings& sender,
                                         const UartSettings& receiver);

} // namespace kelvo::sim
