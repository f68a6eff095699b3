/*
 * Computes the Modbus CRC-16 over frame bytes and writes it into a frame's last two bytes, low
 * byte first. It also reads big-endian 16-bit fields. RestampCrc runs Crc16 over everything before
 * the CRC, so it fits a frame changed after it was built.
 */
#include "rtu_frame.h"

namespace kelvo::sim {

namespace {
constexpr std::uint16_t kCrcInitial = 0xFFFF;
constexpr std::uint16_t kCrcPolynomial = 0xA001;
} // namespace

std::uint16_t Crc16(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = kCrcInitial;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // Reflected form: shift right, and when the bit dropped was 1, xor in the polynomial.
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ kCrcPolynomial) : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

void RestampCrc(std::vector<std::uint8_t>& frame)
{
    // A frame shorter than the CRC itself is left as it is.
    if (frame.size() < kCrcLength) return;
    const std::size_t body = frame.size() - kCrcLength;
    const std::uint16_t crc = Crc16(std::span(frame).first(body));
    frame[body] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[body + 1] = static_cast<std::uint8_t>(crc >> 8);
}

std::uint16_t Field16(std::span<const std::uint8_t> frame, std::size_t offset)
{
    if (frame.size() < offset + 2) return 0;
    return static_cast<std::uint16_t>(frame[offset] << 8 | frame[offset + 1]);
}

} // namespace kelvo::sim
