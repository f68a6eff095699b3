// The main window's side of the register table: which control of dialog 102 shows each relay
// register and which control's click writes it. The table in monitor/ says what a register is and
// knows no controls; everything the window does with a register's controls (binding them, the
// "..." buttons it connects, the controls a connection enables, the lamps and radios the worker
// sets) and the id lists the tests walk are derived from these rows, so a register gets its
// controls here once.
#pragma once

#include "main_dialog_ids.h"
#include "relay_decode.h"
#include "relay_register_table.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace kelvo {

struct RegisterControls {
    std::uint16_t address; // a row of the register table
    // Controls that show the value: an edit or a check box; VentMode: the check box, then the
    // radio of each channel; SensorState: the lamp of each AlarmKind, in AlarmKind order.
    std::array<int, 4> shownIn;
    // The control whose click writes it (VentMode: the radios of shownIn write it as well); 0
    // when the program never writes it.
    int writtenBy;
};

namespace register_control_rows {

using namespace main_dlg;
using R = RelayRegister;

inline constexpr std::array kRows = std::to_array<RegisterControls>({
    // address, shownIn, writtenBy
    {Address(R::AlarmOnTemp), {kAlarmOnTempEdit}, kAlarmOnTempButton},
    {Address(R::AlarmDiff), {kAlarmDiffEdit}, kAlarmDiffButton},
    {Address(R::TripOnTemp), {kTripOnTempEdit}, kTripOnTempButton},
    {Address(R::TripDiff), {kTripDiffEdit}, kTripDiffButton},
    {Address(R::VentMode), {kVentControlCheck, kVentChannels123Radio, kVentChannels1234Radio, kVentChannel4Radio},
     kVentControlCheck},
    {Address(R::VentOnTemp), {kVentOnTempEdit}, kVentOnTempButton},
    {Address(R::VentDiff), {kVentDiffEdit}, kVentDiffButton},
    {Address(R::RelayDelay), {kRelayDelayEdit}, kRelayDelayButton},
    {SensorEnabledRegister(1), {kSensor1Check}, kSensor1Check},
    {SensorEnabledRegister(2), {kSensor2Check}, kSensor2Check},
    {SensorEnabledRegister(3), {kSensor3Check}, kSensor3Check},
    {SensorEnabledRegister(4), {kSensor4Check}, kSensor4Check},
    {SensorTempRegister(1), {kCurrentTemp1Edit}, 0},
    {SensorTempRegister(2), {kCurrentTemp2Edit}, 0},
    {SensorTempRegister(3), {kCurrentTemp3Edit}, 0},
    {SensorTempRegister(4), {kCurrentTemp4Edit}, 0},
    // The reset button writes -40 to all four maxima.
    {SensorMaxTempRegister(1), {kMaxTemp1Edit}, kResetMaximaButton},
    {SensorMaxTempRegister(2), {kMaxTemp2Edit}, kResetMaximaButton},
    {SensorMaxTempRegister(3), {kMaxTemp3Edit}, kResetMaximaButton},
    {SensorMaxTempRegister(4), {kMaxTemp4Edit}, kResetMaximaButton},
    {SensorStateRegister(1), {kTrip1Lamp, kAlarm1Lamp, kVent1Lamp, kFailure1Lamp}, 0},
    {SensorStateRegister(2), {kTrip2Lamp, kAlarm2Lamp, kVent2Lamp, kFailure2Lamp}, 0},
    {SensorStateRegister(3), {kTrip3Lamp, kAlarm3Lamp, kVent3Lamp, kFailure3Lamp}, 0},
    {SensorStateRegister(4), {kTrip4Lamp, kAlarm4Lamp, kVent4Lamp, kFailure4Lamp}, 0},
});

} // namespace register_control_rows

inline constexpr auto& kRegisterControls = register_control_rows::kRows;

constexpr bool HasControls(std::uint16_t address)
{
    for (const RegisterControls& controls : kRegisterControls) {
        if (controls.address == address)
            return true;
    }
    return false;
}

constexpr const RegisterControls& ControlsOf(std::uint16_t address)
{
    for (const RegisterControls& controls : kRegisterControls) {
        if (controls.address == address)
            return controls;
    }
    std::abort(); // the check below gives every register of the table its row
}

constexpr const RegisterControls& ControlsOf(const RelayRegisterInfo& info) { return ControlsOf(info.address()); }

// The lamp that shows an alarm kind of a sensor.
constexpr int StateLampId(int sensor, AlarmKind kind)
{
    return ControlsOf(SensorStateRegister(sensor)).shownIn[std::size_t(kind)];
}

// The radio of a ventilation channel (0 .. 2): the controls after the check box.
constexpr int VentChannelRadioId(int channel)
{
    return ControlsOf(Address(RelayRegister::VentMode)).shownIn[std::size_t(channel) + 1];
}

constexpr int SensorCheckId(int sensor) { return ControlsOf(SensorEnabledRegister(sensor)).shownIn[0]; }

// A setting written with a value the user enters after a click on its "..." button; the edit
// beside the button shows it.
constexpr bool EnteredByUser(const RelayRegisterInfo& info)
{
    return ControlsOf(info).writtenBy != 0 && info.sensor == 0
        && (info.decoding == Decoding::Plain || info.decoding == Decoding::Temperature);
}

inline constexpr std::array<int, kSensorCount> kSensorCheckIds = {SensorCheckId(1), SensorCheckId(2),
                                                                  SensorCheckId(3), SensorCheckId(4)};

inline constexpr std::array<int, kVentChannelCount> kVentRadioIds = {VentChannelRadioId(0), VentChannelRadioId(1),
                                                                     VentChannelRadioId(2)};

// The sixteen lamps column by column (trip, alarm, ventilation, failure), each column by sensor.
inline constexpr auto kIndicatorIds = [] {
    std::array<int, kAlarmKindCount * kSensorCount> ids{};
    for (int kind = 0; kind < kAlarmKindCount; ++kind) {
        for (int sensor = 1; sensor <= kSensorCount; ++sensor)
            ids[std::size_t(kind * kSensorCount + sensor - 1)] = StateLampId(sensor, AlarmKind(kind));
    }
    return ids;
}();

// Every control whose click writes a register, each once: what a connection enables besides the
// alarm toggles and the ventilation radios, whose enabling follows the ventilation check box.
inline constexpr auto kWritingControlIds = [] {
    constexpr std::size_t count = [] {
        std::size_t n = 0;
        for (std::size_t i = 0; i < kRegisterControls.size(); ++i) {
            bool first = kRegisterControls[i].writtenBy != 0;
            for (std::size_t j = 0; j < i; ++j)
                first = first && kRegisterControls[j].writtenBy != kRegisterControls[i].writtenBy;
            n += first ? 1 : 0;
        }
        return n;
    }();
    std::array<int, count> ids{};
    std::size_t n = 0;
    for (const RegisterControls& controls : kRegisterControls) {
        bool first = controls.writtenBy != 0;
        for (std::size_t j = 0; j < n; ++j)
            first = first && ids[j] != controls.writtenBy;
        if (first)
            ids[n++] = controls.writtenBy;
    }
    return ids;
}();

// Every register of the table has its controls, and only those: a control that shows it, a
// control that writes it exactly when the program writes it, a lamp for each alarm kind of a
// state and a radio for each ventilation channel.
constexpr bool RegisterControlsCoverTable()
{
    if (kRegisterControls.size() != kRelayRegisterTable.size())
        return false;
    for (const RelayRegisterInfo& info : kRelayRegisterTable) {
        if (!HasControls(info.address()))
            return false;
        const RegisterControls& controls = ControlsOf(info);
        if (controls.shownIn[0] == 0)
            return false;
        if ((info.direction == RegisterDirection::Read) != (controls.writtenBy == 0))
            return false;
        const bool everyColumn = info.decoding == Decoding::State || info.decoding == Decoding::VentMode;
        for (const int id : controls.shownIn) {
            if (everyColumn && id == 0)
                return false;
        }
    }
    return true;
}
static_assert(RegisterControlsCoverTable(), "a register of the table lacks its controls in the main window");

} // namespace kelvo
