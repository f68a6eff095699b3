// CRC-16/MODBUS, computed bit by bit (no table): a dozen lines that are easy to check.
#pragma once

#include <cstdint>
#include <span>

namespace kelvo::link {

inline constexpr std::uint16_t kCrcInitial = 0xFFFF;
inline constexpr std::uint16_t kCrcPolynomial = 0xA001; // 0x8005 reflected

std::uint16_t ModbusCrc(std::span<const std::uint8_t> bytes);

} // namespace kelvo::link
