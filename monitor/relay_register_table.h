// The relay's registers, each in one row: where it is, what it means, how it is decoded, when the
// poll reads it, and the names kelvo-log, the status page and the simulator give it. The poll
// cycle, the window's display and writes, kelvo-log, the status page and the simulator all work
// from these rows. Knows nothing of widgets: the controls that show and write each register are
// the window's (ui/register_controls.h).
//
// To add a register, add its row here, where the poll is to read it: the poll cycle reads it,
// kelvo-log records it, the status page serves it under `key` and the simulator holds it and logs
// it as `what`; the window refuses to build until the register has its controls there. Its
// address is a RelayRegister: an enumerator of relay_register.h when code names the register,
// else RelayRegister{address}.
#pragma once

#include "relay_register.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace kelvo {

enum class RegisterDirection { Read, ReadWrite };

// How a raw value becomes what is shown (relay_decode.h).
enum class Decoding { Plain, Temperature, State, VentMode, SensorEnabled };

// When the poll reads a register: in every cycle, or in the block of a sensor whose check box is
// checked.
enum class PollRead { EveryCycle, SensorChecked };

// A setting that is one end of an alarm kind's switching: its switch-on temperature, or the
// differential below it at which the kind switches off again.
enum class Limit { None, Threshold, Differential };

struct RelayRegisterInfo {
    RelayRegister name; // the register; for a per-sensor family, the family (sensor 1's address)
    int sensor;         // 1 .. 4 in a family, 0 otherwise
    RegisterDirection direction;
    Decoding decoding;
    PollRead read;
    Limit limit;
    AlarmKind limitOf; // the kind of a Threshold or Differential
    std::string_view key;  // its member of the status page's "settings"; empty for none
    std::string_view what; // in the simulator's log: "alarm threshold", "temperature of sensor 1"

    constexpr std::uint16_t address() const
    {
        switch (name) {
        case RelayRegister::SensorEnabled: return SensorEnabledRegister(sensor);
        case RelayRegister::SensorMaxTemp: return SensorMaxTempRegister(sensor);
        case RelayRegister::SensorState: return SensorStateRegister(sensor);
        case RelayRegister::SensorTemp: return SensorTempRegister(sensor);
        default: return Address(name);
        }
    }
};

namespace register_rows {

using enum RegisterDirection;
using enum Decoding;
using enum PollRead;
using enum Limit;
using AlarmKind::Alarm;
using AlarmKind::Trip;
using AlarmKind::Ventilation;
using R = RelayRegister;

// The rows in the order the poll reads them: first every EveryCycle row, then, for each checked
// sensor in turn, that sensor's SensorChecked rows.
inline constexpr std::array kRows = std::to_array<RelayRegisterInfo>({
    // name, sensor, direction, decoding, read, limit, limitOf, key, what
    {R::AlarmOnTemp, 0, ReadWrite, Plain, EveryCycle, Threshold, Alarm, "alarmOn", "alarm threshold"},
    {R::AlarmDiff, 0, ReadWrite, Plain, EveryCycle, Differential, Alarm, "alarmDiff", "alarm differential"},
    {R::TripOnTemp, 0, ReadWrite, Plain, EveryCycle, Threshold, Trip, "tripOn", "trip threshold"},
    {R::TripDiff, 0, ReadWrite, Plain, EveryCycle, Differential, Trip, "tripDiff", "trip differential"},
    {R::VentMode, 0, ReadWrite, VentMode, EveryCycle, None, Trip, "ventilation", "ventilation mode"},
    {R::VentOnTemp, 0, ReadWrite, Plain, EveryCycle, Threshold, Ventilation, "ventOn", "ventilation threshold"},
    {R::VentDiff, 0, ReadWrite, Plain, EveryCycle, Differential, Ventilation, "ventDiff", "ventilation differential"},
    {R::SensorEnabled, 1, ReadWrite, SensorEnabled, EveryCycle, None, Trip, "", "use of sensor 1"},
    {R::SensorEnabled, 2, ReadWrite, SensorEnabled, EveryCycle, None, Trip, "", "use of sensor 2"},
    {R::SensorEnabled, 3, ReadWrite, SensorEnabled, EveryCycle, None, Trip, "", "use of sensor 3"},
    {R::SensorEnabled, 4, ReadWrite, SensorEnabled, EveryCycle, None, Trip, "", "use of sensor 4"},
    {R::RelayDelay, 0, ReadWrite, Plain, EveryCycle, None, Trip, "relayDelay", "relay delay"},
    // A sensor's block: its temperature, its maximum (the reset button writes -40), its state.
    {R::SensorTemp, 1, Read, Temperature, SensorChecked, None, Trip, "", "temperature of sensor 1"},
    {R::SensorTemp, 2, Read, Temperature, SensorChecked, None, Trip, "", "temperature of sensor 2"},
    {R::SensorTemp, 3, Read, Temperature, SensorChecked, None, Trip, "", "temperature of sensor 3"},
    {R::SensorTemp, 4, Read, Temperature, SensorChecked, None, Trip, "", "temperature of sensor 4"},
    {R::SensorMaxTemp, 1, ReadWrite, Temperature, SensorChecked, None, Trip, "", "maximum of sensor 1"},
    {R::SensorMaxTemp, 2, ReadWrite, Temperature, SensorChecked, None, Trip, "", "maximum of sensor 2"},
    {R::SensorMaxTemp, 3, ReadWrite, Temperature, SensorChecked, None, Trip, "", "maximum of sensor 3"},
    {R::SensorMaxTemp, 4, ReadWrite, Temperature, SensorChecked, None, Trip, "", "maximum of sensor 4"},
    {R::SensorState, 1, Read, State, SensorChecked, None, Trip, "", "state of sensor 1"},
    {R::SensorState, 2, Read, State, SensorChecked, None, Trip, "", "state of sensor 2"},
    {R::SensorState, 3, Read, State, SensorChecked, None, Trip, "", "state of sensor 3"},
    {R::SensorState, 4, Read, State, SensorChecked, None, Trip, "", "state of sensor 4"},
});

} // namespace register_rows

inline constexpr auto& kRelayRegisterTable = register_rows::kRows;

// The row of a register or of a family's sensor; nullptr for an address the relay does not have.
constexpr const RelayRegisterInfo* FindRegister(std::uint16_t address)
{
    for (const RelayRegisterInfo& info : kRelayRegisterTable) {
        if (info.address() == address)
            return &info;
    }
    return nullptr;
}

constexpr const RelayRegisterInfo& RegisterInfo(RelayRegister reg) { return *FindRegister(Address(reg)); }

constexpr const RelayRegisterInfo& RegisterInfo(RelayRegister family, int sensor)
{
    for (const RelayRegisterInfo& info : kRelayRegisterTable) {
        if (info.name == family && info.sensor == sensor)
            return info;
    }
    std::abort(); // a family has sensors 1 .. 4 only
}

// The setting that is the threshold or the differential of an alarm kind; nullptr for none.
constexpr const RelayRegisterInfo* LimitRegister(Limit limit, AlarmKind kind)
{
    for (const RelayRegisterInfo& info : kRelayRegisterTable) {
        if (info.limit == limit && info.limitOf == kind)
            return &info;
    }
    return nullptr;
}

// Whether an alarm kind has the setting: asked as a truth rather than by a pointer against null,
// which the undefined-behaviour checks of GCC will not fold in a constant expression.
constexpr bool HasLimitRegister(Limit limit, AlarmKind kind)
{
    for (const RelayRegisterInfo& info : kRelayRegisterTable) {
        if (info.limit == limit && info.limitOf == kind)
            return true;
    }
    return false;
}

// Every register the relay has, in address order.
inline constexpr auto kAllRelayRegisters = [] {
    std::array<std::uint16_t, kRelayRegisterTable.size()> addresses{};
    for (std::size_t i = 0; i < addresses.size(); ++i)
        addresses[i] = kRelayRegisterTable[i].address();
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}();

// What the rest of the program takes for granted of the rows.
constexpr bool RegisterTableIsSound()
{
    for (std::size_t i = 0; i < kRelayRegisterTable.size(); ++i) {
        const RelayRegisterInfo& info = kRelayRegisterTable[i];
        // One row per address, and the families' sensors 1 .. 4 only.
        for (std::size_t j = 0; j < i; ++j) {
            if (kRelayRegisterTable[j].address() == info.address())
                return false;
        }
        const bool family = info.name == RelayRegister::SensorEnabled || info.name == RelayRegister::SensorMaxTemp
            || info.name == RelayRegister::SensorState || info.name == RelayRegister::SensorTemp;
        if (family != (info.sensor >= 1 && info.sensor <= kSensorCount))
            return false;
        // The poll reads every cycle's rows first, and a block holds sensor rows only.
        if (i > 0 && info.read == PollRead::EveryCycle && kRelayRegisterTable[i - 1].read == PollRead::SensorChecked)
            return false;
        if (info.read == PollRead::SensorChecked && info.sensor == 0)
            return false;
        // A limit is a plain setting, and each kind has one of each.
        if (info.limit != Limit::None
            && (info.decoding != Decoding::Plain || info.sensor != 0 || LimitRegister(info.limit, info.limitOf) != &info))
            return false;
    }
    // The decodings the poll gives its steps.
    return RegisterInfo(RelayRegister::VentMode).decoding == Decoding::VentMode
        && RegisterInfo(RelayRegister::SensorEnabled, 1).decoding == Decoding::SensorEnabled
        && RegisterInfo(RelayRegister::SensorState, 1).decoding == Decoding::State;
}
static_assert(RegisterTableIsSound());

} // namespace kelvo
