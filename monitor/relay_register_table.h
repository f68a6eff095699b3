// The register table with the controls of dialog 102 that show and edit each register, so the
// poll worker and the parameter writing find their controls in one place.
#pragma once

#include "relay_register.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace kelvo {

enum class RegisterDirection { Read, ReadWrite };

struct RelayRegisterInfo {
    std::uint16_t address;
    std::string_view name; // enumerator of RelayRegister, or its family
    int sensor;            // 1 .. 4 for the per-sensor families, 0 otherwise
    RegisterDirection direction;
    int shownIn;   // control that shows the value; 0 for SensorState (see kStateIndicatorIds)
    int writtenBy; // control whose action writes it; 0 when the program never writes it
};

inline constexpr int kResetMaximaButtonId = 1083; // writes -40 to every SensorMaxTemp

inline constexpr std::array<RelayRegisterInfo, 24> kRelayRegisterTable = {{
    {256, "AlarmOnTemp", 0, RegisterDirection::ReadWrite, 1002, 1008},
    {258, "AlarmDiff", 0, RegisterDirection::ReadWrite, 1005, 1011},
    {260, "TripOnTemp", 0, RegisterDirection::ReadWrite, 1001, 1007},
    {262, "TripDiff", 0, RegisterDirection::ReadWrite, 1004, 1010},
    {264, "VentMode", 0, RegisterDirection::ReadWrite, 1041, 1041}, // and radios 1103 .. 1105
    {266, "VentOnTemp", 0, RegisterDirection::ReadWrite, 1003, 1009},
    {268, "VentDiff", 0, RegisterDirection::ReadWrite, 1006, 1012},
    {270, "RelayDelay", 0, RegisterDirection::ReadWrite, 1028, 1029},
    {296, "SensorEnabled", 1, RegisterDirection::ReadWrite, 1014, 1014},
    {302, "SensorMaxTemp", 1, RegisterDirection::ReadWrite, 1021, kResetMaximaButtonId},
    {304, "SensorEnabled", 2, RegisterDirection::ReadWrite, 1015, 1015},
    {310, "SensorMaxTemp", 2, RegisterDirection::ReadWrite, 1022, kResetMaximaButtonId},
    {312, "SensorEnabled", 3, RegisterDirection::ReadWrite, 1016, 1016},
    {318, "SensorMaxTemp", 3, RegisterDirection::ReadWrite, 1023, kResetMaximaButtonId},
    {320, "SensorEnabled", 4, RegisterDirection::ReadWrite, 1017, 1017},
    {326, "SensorMaxTemp", 4, RegisterDirection::ReadWrite, 1024, kResetMaximaButtonId},
    {340, "SensorState", 1, RegisterDirection::Read, 0, 0},
    {342, "SensorState", 2, RegisterDirection::Read, 0, 0},
    {344, "SensorState", 3, RegisterDirection::Read, 0, 0},
    {346, "SensorState", 4, RegisterDirection::Read, 0, 0},
    {348, "SensorTemp", 1, RegisterDirection::Read, 1013, 0},
    {350, "SensorTemp", 2, RegisterDirection::Read, 1018, 0},
    {352, "SensorTemp", 3, RegisterDirection::Read, 1019, 0},
    {354, "SensorTemp", 4, RegisterDirection::Read, 1020, 0},
}};

// The table and the address list must never drift apart, nor the families from their formulas.
constexpr bool RegisterTableMatchesMap()
{
    for (std::size_t i = 0; i < kRelayRegisterTable.size(); ++i) {
        const RelayRegisterInfo& info = kRelayRegisterTable[i];
        if (info.address != kAllRelayRegisters[i])
            return false;
        if (info.name == "SensorEnabled" && info.address != SensorEnabledRegister(info.sensor))
            return false;
        if (info.name == "SensorMaxTemp" && info.address != SensorMaxTempRegister(info.sensor))
            return false;
        if (info.name == "SensorState" && info.address != SensorStateRegister(info.sensor))
            return false;
        if (info.name == "SensorTemp" && info.address != SensorTempRegister(info.sensor))
            return false;
    }
    return true;
}
static_assert(RegisterTableMatchesMap());

// The alarm-state lamps: kStateIndicatorIds[sensor - 1][AlarmKind]. The failure column is not
// numbered in sensor order on the dialog.
inline constexpr std::array<std::array<int, kAlarmKindCount>, kSensorCount> kStateIndicatorIds = {{
    // Trip, Alarm, Ventilation, Failure
    {1052, 1056, 1060, 1070},
    {1053, 1057, 1061, 1072},
    {1054, 1058, 1062, 1073},
    {1055, 1059, 1063, 1071},
}};

constexpr int StateIndicatorId(int sensor, AlarmKind kind)
{
    return kStateIndicatorIds[std::size_t(sensor - 1)][std::size_t(kind)];
}

} // namespace kelvo
