// Control identifiers of the main window, dialog 102. Every part of the program that touches a
// control of the main window names it through these constants.
#pragma once

#include <array>

namespace kelvo::main_dlg {

inline constexpr int kDialogId = 102;

// Bottom bar.
inline constexpr int kCloseButton = 1000;    // "Закрыть"
inline constexpr int kSettingsButton = 1025; // "Настройки"
inline constexpr int kConnectButton = 1026;  // "Подключиться" / "Отключиться"
inline constexpr int kAboutButton = 1027;    // "О программе..."
inline constexpr int kClockLabel = 1084;

// Group "Температурные пороги": switch-on temperatures, switch-off differentials and the "..."
// button beside each.
inline constexpr int kTripOnTempEdit = 1001;
inline constexpr int kAlarmOnTempEdit = 1002;
inline constexpr int kVentOnTempEdit = 1003;
inline constexpr int kTripDiffEdit = 1004;
inline constexpr int kAlarmDiffEdit = 1005;
inline constexpr int kVentDiffEdit = 1006;
inline constexpr int kTripOnTempButton = 1007;
inline constexpr int kAlarmOnTempButton = 1008;
inline constexpr int kVentOnTempButton = 1009;
inline constexpr int kTripDiffButton = 1010;
inline constexpr int kAlarmDiffButton = 1011;
inline constexpr int kVentDiffButton = 1012;
inline constexpr int kVentControlCheck = 1041; // "Контроль вентиляции"
inline constexpr int kVentChannels123Radio = 1103;
inline constexpr int kVentChannels1234Radio = 1104;
inline constexpr int kVentChannel4Radio = 1105;

// Group "Температура".
inline constexpr int kSensor1Check = 1014;
inline constexpr int kSensor2Check = 1015;
inline constexpr int kSensor3Check = 1016;
inline constexpr int kSensor4Check = 1017;
inline constexpr int kCurrentTemp1Edit = 1013;
inline constexpr int kCurrentTemp2Edit = 1018;
inline constexpr int kCurrentTemp3Edit = 1019;
inline constexpr int kCurrentTemp4Edit = 1020;
inline constexpr int kMaxTemp1Edit = 1021;
inline constexpr int kMaxTemp2Edit = 1022;
inline constexpr int kMaxTemp3Edit = 1023;
inline constexpr int kMaxTemp4Edit = 1024;
inline constexpr int kResetMaximaButton = 1083;

// Group "Связь".
inline constexpr int kAddressEdit = 1078;
inline constexpr int kDurationLabel = 1079;
inline constexpr int kSpeedLabel = 1080;
inline constexpr int kStateLabel = 1081;
inline constexpr int kActivityIndicator = 1082;

// Group "График температуры".
inline constexpr int kGraph = 1106;
inline constexpr int kLegend1Label = 1108;
inline constexpr int kLegend2Label = 1109;
inline constexpr int kLegend3Label = 1110;
inline constexpr int kLegend4Label = 1111;

// Group "Состояние Аварий": column headings, the lamps of the alarm matrix, the toggles.
inline constexpr int kTripHeading = 1064;
inline constexpr int kAlarmHeading = 1065;
inline constexpr int kVentHeading = 1066;
inline constexpr int kSoundHeading = 1067;
inline constexpr int kAppHeading = 1068;
inline constexpr int kFailureHeading = 1069;
inline constexpr int kSound1Toggle = 1040;
inline constexpr int kSound2Toggle = 1042;
inline constexpr int kSound3Toggle = 1043;
inline constexpr int kSound4Toggle = 1044;
inline constexpr int kApp1Toggle = 1048;
inline constexpr int kApp2Toggle = 1049;
inline constexpr int kApp3Toggle = 1050;
inline constexpr int kApp4Toggle = 1051;
// The lamps of sensors 1 .. 4 in each column.
inline constexpr int kTrip1Lamp = 1052;
inline constexpr int kTrip2Lamp = 1053;
inline constexpr int kTrip3Lamp = 1054;
inline constexpr int kTrip4Lamp = 1055;
inline constexpr int kAlarm1Lamp = 1056;
inline constexpr int kAlarm2Lamp = 1057;
inline constexpr int kAlarm3Lamp = 1058;
inline constexpr int kAlarm4Lamp = 1059;
inline constexpr int kVent1Lamp = 1060;
inline constexpr int kVent2Lamp = 1061;
inline constexpr int kVent3Lamp = 1062;
inline constexpr int kVent4Lamp = 1063;
// Failure lamps of sensors 1 .. 4; the resource numbers them out of sensor order.
inline constexpr int kFailure1Lamp = 1070;
inline constexpr int kFailure2Lamp = 1072;
inline constexpr int kFailure3Lamp = 1073;
inline constexpr int kFailure4Lamp = 1071;

// Relay switch-on delay.
inline constexpr int kRelayDelayEdit = 1028;
inline constexpr int kRelayDelayButton = 1029;

// Groups of controls, in the order the program treats them. Those that show or write a register
// are derived from the register controls (ui/register_controls.h).
inline constexpr std::array<int, 4> kSoundToggleIds = {kSound1Toggle, kSound2Toggle, kSound3Toggle, kSound4Toggle};
inline constexpr std::array<int, 4> kAppToggleIds = {kApp1Toggle, kApp2Toggle, kApp3Toggle, kApp4Toggle};
inline constexpr std::array<int, 4> kLegendLabelIds = {kLegend1Label, kLegend2Label, kLegend3Label, kLegend4Label};

// The five column headings of the label array (the failure heading is a member of its own).
inline constexpr std::array<int, 5> kHeadingLabelIds = {kTripHeading, kAlarmHeading, kVentHeading, kSoundHeading,
                                                        kAppHeading};

} // namespace kelvo::main_dlg
