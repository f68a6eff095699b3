// The only place where raw register values become the numbers and states the window shows, and
// where numbers become register values again. Plain functions of the value: no widgets, no port.
#pragma once

#include "relay_register.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvo {

// SensorTemp and SensorMaxTemp: 16-bit two's complement, whole degrees Celsius.
constexpr int DecodeTemperature(std::uint16_t raw)
{
    return raw >= 0x8000 ? int(raw) - 0x10000 : int(raw);
}

// Thresholds, differentials and the relay delay are shown as the raw number, never sign-converted.
constexpr int DecodePlain(std::uint16_t raw) { return int(raw); }

// Which alarm kinds a SensorState value reports; several may be active at once.
struct AlarmStates {
    std::array<bool, kAlarmKindCount> active{};

    constexpr bool IsActive(AlarmKind kind) const { return active[std::size_t(kind)]; }
};

constexpr AlarmStates DecodeState(std::uint16_t raw)
{
    AlarmStates states;
    states.active[std::size_t(AlarmKind::Trip)] = (raw & StateTripBit) != 0;
    states.active[std::size_t(AlarmKind::Alarm)] = (raw & StateAlarmBit) != 0;
    states.active[std::size_t(AlarmKind::Ventilation)] = (raw & StateVentilationBit) != 0;
    // Either failure bit counts; the program does not tell them apart.
    states.active[std::size_t(AlarmKind::Failure)] = (raw & StateFailureMask) != 0;
    return states;
}

// VentMode codes: off, or on with one of three channel sets.
inline constexpr std::uint16_t VentModeOff = 0;
inline constexpr std::uint16_t VentModeChannels123 = 1;
inline constexpr std::uint16_t VentModeChannels1234 = 2;
inline constexpr std::uint16_t VentModeChannel4 = 3;
inline constexpr int kVentChannelCount = 3;

// What the ventilation controls show for a VentMode value. `channel` is the index of the channel
// (0 .. 2) whose radio is selected while the other two are cleared; empty means leave the radios as
// they are, which is what an unknown non-zero code and the off state both do.
struct VentModeDisplay {
    bool on = false;
    std::optional<int> channel;
};

constexpr VentModeDisplay DecodeVentMode(std::uint16_t raw)
{
    VentModeDisplay display;
    display.on = raw != VentModeOff;
    if (raw >= VentModeChannels123 && raw <= VentModeChannel4)
        display.channel = int(raw - VentModeChannels123);
    return display;
}

// The code a write sends for the radio with index 0 .. 2.
constexpr std::uint16_t VentModeForChannel(int channel)
{
    return std::uint16_t(VentModeChannels123 + channel);
}

// SensorEnabled: any non-zero value means the sensor is in use.
constexpr bool DecodeSensorEnabled(std::uint16_t raw) { return raw != 0; }

// What a relay can hold, by encoding: how a bus scan tells this relay from another Modbus device
// that happens to answer at the same registers. A temperature is the sensors' measuring range
// with room to spare, a state has only the bits above, a ventilation mode only its four codes;
// plain numbers and the sensor switches take any value.
inline constexpr int kLowestTemperature = -100;
inline constexpr int kHighestTemperature = 400;
constexpr bool TemperatureInRange(std::uint16_t raw)
{
    return DecodeTemperature(raw) >= kLowestTemperature && DecodeTemperature(raw) <= kHighestTemperature;
}
constexpr bool StateInRange(std::uint16_t raw)
{
    return (raw & ~std::uint16_t(StateFailureMask | StateTripBit | StateAlarmBit | StateVentilationBit)) == 0;
}
constexpr bool VentModeInRange(std::uint16_t raw) { return raw <= VentModeChannel4; }

// A decoded number as the edits show it: "%d".
inline std::string DisplayText(int value) { return std::to_string(value); }

// The value a write sends: the low 16 bits of the integer, with no range check (-40 -> 0xFFD8).
constexpr std::uint16_t EncodeForWrite(int value) { return static_cast<std::uint16_t>(value); }

// The slave address that goes on the wire: the low 8 bits of the deviceAddress setting.
constexpr std::uint8_t SlaveAddress(std::int32_t deviceAddress)
{
    return static_cast<std::uint8_t>(deviceAddress);
}

} // namespace kelvo
