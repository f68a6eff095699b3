// The addresses of the relay's holding registers by name; everything else about each register is
// its row in relay_register_table.h. Knows nothing of widgets.
#pragma once

#include <array>
#include <cstdint>

namespace kelvo {

// Register addresses as they go on the wire, with no base offset.
enum class RelayRegister : std::uint16_t {
    AlarmOnTemp = 256,
    AlarmDiff = 258,
    TripOnTemp = 260,
    TripDiff = 262,
    VentMode = 264,
    VentOnTemp = 266,
    VentDiff = 268,
    RelayDelay = 270,
    SensorEnabled = 296, // sensor 1; see SensorEnabledRegister(n)
    SensorMaxTemp = 302, // sensor 1; see SensorMaxTempRegister(n)
    SensorState = 340,   // sensor 1; see SensorStateRegister(n)
    SensorTemp = 348,    // sensor 1; see SensorTempRegister(n)
};

inline constexpr int kSensorCount = 4;

// The four per-sensor families; sensors are numbered 1 to 4.
constexpr std::uint16_t SensorEnabledRegister(int sensor) { return std::uint16_t(296 + 8 * (sensor - 1)); }
constexpr std::uint16_t SensorMaxTempRegister(int sensor) { return std::uint16_t(302 + 8 * (sensor - 1)); }
constexpr std::uint16_t SensorStateRegister(int sensor) { return std::uint16_t(340 + 2 * (sensor - 1)); }
constexpr std::uint16_t SensorTempRegister(int sensor) { return std::uint16_t(348 + 2 * (sensor - 1)); }

constexpr std::uint16_t Address(RelayRegister r) { return static_cast<std::uint16_t>(r); }

// Order of the sound and application fields of the settings and of the alarm lamps' columns.
enum class AlarmKind { Trip, Alarm, Ventilation, Failure };
inline constexpr int kAlarmKindCount = 4;

// SensorState bits.
inline constexpr std::uint16_t StateFailureMask = 0x0003;
inline constexpr std::uint16_t StateTripBit = 0x0004;
inline constexpr std::uint16_t StateAlarmBit = 0x0008;
inline constexpr std::uint16_t StateVentilationBit = 0x0010;

} // namespace kelvo
