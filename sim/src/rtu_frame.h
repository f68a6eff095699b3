// Byte layout of the Modbus RTU frames the relay exchanges, and their CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelvo::sim {

// Requests of both functions the relay serves: address, function, register, word, CRC.
inline constexpr std::size_t kSlaveOffset = 0;
inline constexpr std::size_t kFunctionOffset = 1;
inline constexpr std::size_t kRegisterOffset = 2;
inline constexpr std::size_t kWordOffset = 4;
inline constexpr std::size_t kRequestLength = 8;
inline constexpr std::size_t kCrcLength = 2;
// Longest frame Modbus RTU allows on a serial line.
inline constexpr std::size_t kMaxFrameLength = 256;

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, sent low byte first.
std::uint16_t Crc16(std::span<const std::uint8_t> bytes);

// Overwrites the last two bytes with the CRC of the others.
void RestampCrc(std::vector<std::uint8_t>& frame);

// Big-endian 16-bit field at `offset`; 0 when the frame is too short to hold it.
std::uint16_t Field16(std::span<const std::uint8_t> frame, std::size_t offset);

} // namespace kelvo::sim
