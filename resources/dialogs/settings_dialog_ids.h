// Control identifiers of the settings dialog, dialog 149.
#pragma once

#include <array>

namespace kelvo::settings_dlg {

inline constexpr int kDialogId = 149;

inline constexpr int kBackColorButton = 1093; // "Изменить" of the background colour
inline constexpr int kTextColorButton = 1094; // "Изменить" of the text colour

inline constexpr int kPortList = 1090;
inline constexpr int kSpeedList = 1086;
inline constexpr int kDataBitsList = 1087;
inline constexpr int kStopBitsList = 1088;
inline constexpr int kParityList = 1089;

inline constexpr int kAddressEdit = 1091;
inline constexpr int kScanButton = 1114; // "Найти реле...": the bus scan, which fills the line and the address
inline constexpr int kReadTimeEdit = 1112;
inline constexpr int kWriteTimeEdit = 1113;

// Rows of the two path groups, in alarm-kind order: trip, alarm, ventilation, failure.
inline constexpr std::array<int, 4> kSoundPathEdits = {1095, 1096, 1097, 1098};
inline constexpr std::array<int, 4> kSoundChooseButtons = {1007, 1008, 1009, 1010};
inline constexpr std::array<int, 4> kSoundTestButtons = {1018, 1019, 1020, 1021};
inline constexpr std::array<int, 4> kAppPathEdits = {1099, 1100, 1101, 1025};
inline constexpr std::array<int, 4> kAppChooseButtons = {1026, 1027, 1028, 1029};
inline constexpr std::array<int, 4> kAppTestButtons = {1030, 1031, 1032, 1033};

inline constexpr int kOnTopCheck = 1014;    // "Поверх всех окон"
inline constexpr int kSaveButton = 1085;    // "Сохранить и выйти"

} // namespace kelvo::settings_dlg
