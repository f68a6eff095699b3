#include "uart_model.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace kelvo::sim {

namespace {

constexpr int kStartBits = 1;

} // namespace

int BitsPerCharacter(const UartSettings& uart)
{
    return kStartBits + uart.dataBits + (uart.parity == Parity::None ? 0 : 1) + uart.stopBits;
}

std::chrono::nanoseconds CharacterTime(const UartSettings& uart)
{
    return std::chrono::nanoseconds(static_cast<long long>(BitsPerCharacter(uart)) * 1'000'000'000LL /
                                    std::max(uart.baud, 1));
}

namespace {

// The line as a list of level changes; high before the first one. Times in nanoseconds from the
// caller's zero, as doubles: a bit of 9600 bit/s is no whole number of them.
struct Edge {
    double at;
    int level;
};

// The character time is a whole number of nanoseconds, as the line emulator paces bytes; its bits
// share it evenly, so characters sent back to back at that pace meet without gap or overlap.
double BitTime(const UartSettings& uart)
{
    return static_cast<double>(CharacterTime(uart).count()) / BitsPerCharacter(uart);
}

int ParityBit(std::uint8_t data, int dataBits, Parity parity)
{
    const int ones = std::popcount(static_cast<unsigned>(data & ((1u << dataBits) - 1u)));
    return parity == Parity::Even ? ones & 1 : (ones & 1) ^ 1;
}

std::vector<int> BitsOf(std::uint8_t byte, const UartSettings& uart)
{
    std::vector<int> bits{0};
    for (int k = 0; k < uart.dataBits; ++k) bits.push_back((byte >> k) & 1);
    if (uart.parity != Parity::None) bits.push_back(ParityBit(byte, uart.dataBits, uart.parity));
    bits.insert(bits.end(), static_cast<std::size_t>(uart.stopBits), 1);
    return bits;
}

std::vector<Edge> Serialise(std::span<const SentCharacter> sent, const UartSettings& sender)
{
    std::vector<Edge> edges;
    const double bit = BitTime(sender);
    int level = 1;
    double free = -std::numeric_limits<double>::infinity();
    for (const SentCharacter& character : sent) {
        // A start given to the nanosecond may fall a fraction of one before the last stop bit ends.
        double at = std::max(static_cast<double>(character.start.count()), free);
        for (const int value : BitsOf(character.byte, sender)) {
            if (value != level) edges.push_back({at, level = value});
            at += bit;
        }
        free = at;
    }
    return edges;
}

int LevelAt(const std::vector<Edge>& edges, double at)
{
    const auto after = std::upper_bound(edges.begin(), edges.end(), at, [](double t, const Edge& e) { return t < e.at; });
    return after == edges.begin() ? 1 : std::prev(after)->level;
}

std::chrono::nanoseconds Nanoseconds(double at) { return std::chrono::nanoseconds(static_cast<long long>(at + 0.5)); }

} // namespace

UartSettings UartOf(const LineSettings& line) { return {line.baud, kRelayDataBits, line.parity, line.stopBits}; }

std::string Describe(const UartSettings& uart)
{
    const char parity = uart.parity == Parity::Even ? 'E' : uart.parity == Parity::Odd ? 'O' : 'N';
    return std::to_string(uart.baud) + " bit/s " + std::to_string(uart.dataBits) + parity + std::to_string(uart.stopBits);
}

std::vector<SentCharacter> BackToBack(std::span<const std::uint8_t> bytes, const UartSettings& sender,
                                      std::chrono::nanoseconds start)
{
    std::vector<SentCharacter> sent;
    const std::chrono::nanoseconds character = CharacterTime(sender);
    for (std::size_t i = 0; i < bytes.size(); ++i) sent.push_back({bytes[i], start + character * static_cast<long>(i)});
    return sent;
}

std::vector<ReceivedCharacter> CrossLine(std::span<const SentCharacter> sent, const UartSettings& sender,
                                         const UartSettings& receiver)
{
    const std::vector<Edge> edges = Serialise(sent, sender);
    const double bit = BitTime(receiver);
    std::vector<ReceivedCharacter> received;
    double ready = -std::numeric_limits<double>::infinity();
    auto next = edges.begin();
    for (;;) {
        next = std::find_if(next, edges.end(), [ready](const Edge& e) { return e.level == 0 && e.at >= ready; });
        if (next == edges.end()) break;
        const double edge = next->at;
        const auto sample = [&](int position) { return LevelAt(edges, edge + (position + 0.5) * bit); };
        if (sample(0) != 0) { // a glitch, not a start bit
            ready = edge + 0.5 * bit;
            continue;
        }
        ReceivedCharacter character;
        int position = kStartBits;
        for (int k = 0; k < receiver.dataBits; ++k) character.byte |= static_cast<std::uint8_t>(sample(position++) << k);
        if (receiver.parity != Parity::None) {
            character.parityError = sample(position++) != ParityBit(character.byte, receiver.dataBits, receiver.parity);
        }
        character.framingError = sample(position) == 0;
        ready = edge + (position + 0.5) * bit;
        character.start = Nanoseconds(edge);
        character.end = Nanoseconds(edge + BitsPerCharacter(receiver) * bit);
        received.push_back(character);
    }
    return received;
}

} // namespace kelvo::sim
