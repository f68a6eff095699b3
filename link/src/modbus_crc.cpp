/*
 * Each byte is XORed into the low end and shifted out bit by bit, XORing the polynomial on each
 * dropped one bit; empty input gives kCrcInitial.
 */
#include "modbus_crc.h"

namespace kelvo::link {

std::uint16_t ModbusCrc(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = kCrcInitial;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = (crc & 0x0001u) != 0;
            crc = static_cast<std::uint16_t>(crc >> 1);
            if (carry) {
                crc ^= kCrcPolynomial;
            }
        }
    }
    return crc;
}

} // namespace kelvo::link
