// Dialog 102, the main window: every control with its place in dialog units. The order is the
// resource's order, which is also the tab order and the stacking order (later lies above).
#include "dialog_resources.h"
#include "main_dialog_ids.h"

#include <array>

namespace kelvo {

namespace {

using namespace main_dlg;
using platform::ControlKind;
using platform::ControlTemplate;
using platform::kNoId;
namespace style = platform;

// The style of every value box in the window: the thresholds, the temperatures, the address and
// the relay delay. The user cannot type into these boxes, but they stay in the tab order. The text
// is centred and scrolls sideways when it is wider than the 32 or 35 units of the box.
constexpr unsigned kReadOnlyEdit = style::Border | style::ReadOnly | style::CenterText | style::AutoHScroll | style::TabStop;
// The four bottom-bar buttons are enabled from the start and can be reached with the tab key.
constexpr unsigned kButton = style::TabStop;
// Shared by the "..." buttons, the sensor and ventilation check boxes, the reset button and the
// sound and application toggles. The template creates all of them disabled.
constexpr unsigned kDeviceButton = style::Disabled | style::TabStop;
// Every group box of the window centres its title over the frame.
constexpr unsigned kGroup = style::CenterTitle;
// Each heading is 11 units wide, so a label that does not fit its rectangle ends in an ellipsis
// instead of being cut off mid-letter.
constexpr unsigned kHeading = style::EndEllipsis; // the turned column headings of the alarm matrix
// The turned headings read upwards from the bottom of their rectangle, so the rectangle ends
// where the matrix begins (its separators start at 204): reaching further down, as far as 248,
// would lay the headings across the lamps of sensors 1 and 2.
constexpr int kHeadingHeight = 52;

// Picture ids of the group pictures (the pictures themselves are drawn elsewhere).
constexpr int kThresholdsPicture = 129;
// Picture of the "Температура" group, drawn at 226,16 in a 20 by 20 box.
constexpr int kTemperaturePicture = 130;
// Picture of the "Состояние Аварий" group, drawn at 276,166 beside the turned headings.
constexpr int kAlarmStatePicture = 131;

// Entries with kNoId are texts, lines and pictures that no code addresses. The matrix rows lie 22
// units apart, at y 208, 230, 252 and 274, and the lamps share these rows. The headings run from
// 152 to 152 + 52 = 204, where the separators at x 399 and 441 begin and run 86 units down to 290.
// Each sound toggle is followed by the application toggle of the same sensor, so the order runs
// across a row before it moves to the next sensor. The first channel radio carries Group, and the
// other two radios follow it.
constexpr auto kMainControls = std::to_array<ControlTemplate>({
    // Group "Температурные пороги".
    {kNoId, ControlKind::GroupBox, "Температурные пороги", 7, 7, 195, 132, kGroup},
    {kNoId, ControlKind::IconStatic, "", 27, 20, 20, 20, style::StyleNone, kThresholdsPicture},
    {kNoId, ControlKind::Static, "Температура включения", 72, 26, 47, 18, style::CenterText},
    {kNoId, ControlKind::Static, "Дифференциал отключения", 136, 26, 54, 18, style::CenterText},
    {kNoId, ControlKind::Static, "Расцепление:", 21, 50, 47, 8},
    {kNoId, ControlKind::Static, "Тревога:", 21, 66, 31, 8},
    {kNoId, ControlKind::Static, "Вентиляция:", 21, 82, 44, 8},
    {kTripOnTempEdit, ControlKind::Edit, "", 72, 49, 32, 12, kReadOnlyEdit},
    {kTripOnTempButton, ControlKind::PushButton, "...", 105, 49, 17, 12, kDeviceButton},
    {kTripDiffEdit, ControlKind::Edit, "", 138, 49, 32, 12, kReadOnlyEdit},
    {kTripDiffButton, ControlKind::PushButton, "...", 172, 49, 17, 12, kDeviceButton},
    {kAlarmOnTempEdit, ControlKind::Edit, "", 72, 65, 32, 12, kReadOnlyEdit},
    {kAlarmOnTempButton, ControlKind::PushButton, "...", 105, 65, 17, 12, kDeviceButton},
    {kAlarmDiffEdit, ControlKind::Edit, "", 138, 65, 32, 12, kReadOnlyEdit},
    {kAlarmDiffButton, ControlKind::PushButton, "...", 172, 65, 17, 12, kDeviceButton},
    {kVentOnTempEdit, ControlKind::Edit, "", 72, 81, 32, 12, kReadOnlyEdit},
    {kVentOnTempButton, ControlKind::PushButton, "...", 105, 81, 17, 12, kDeviceButton},
    {kVentDiffEdit, ControlKind::Edit, "", 138, 81, 32, 12, kReadOnlyEdit},
    {kVentDiffButton, ControlKind::PushButton, "...", 172, 81, 17, 12, kDeviceButton},
    {kNoId, ControlKind::EtchedLine, "", 130, 36, 1, 58},
    {kVentControlCheck, ControlKind::CheckBox, "Контроль вентиляции", 18, 100, 89, 10, kDeviceButton},
    {kNoId, ControlKind::EtchedLine, "", 113, 105, 83, 1},
    {kVentChannels123Radio, ControlKind::RadioButton, "канал 1,2,3", 18, 118, 55, 10,
     style::Disabled | style::Group | style::TabStop},
    {kVentChannels1234Radio, ControlKind::RadioButton, "канал 1,2,3,4", 80, 118, 62, 10, style::Disabled},
    {kVentChannel4Radio, ControlKind::RadioButton, "канал 4", 149, 118, 42, 10, style::Disabled},

    // Group "Температура".
    {kNoId, ControlKind::GroupBox, "Температура", 208, 7, 176, 132, kGroup},
    {kNoId, ControlKind::IconStatic, "", 226, 16, 20, 20, style::StyleNone, kTemperaturePicture},
    {kNoId, ControlKind::Static, "Текущая", 272, 22, 31, 8},
    {kNoId, ControlKind::Static, "Максимальная", 323, 22, 50, 8},
    {kSensor1Check, ControlKind::CheckBox, "Датчик 1:", 219, 42, 48, 10, kDeviceButton},
    {kCurrentTemp1Edit, ControlKind::Edit, "", 271, 40, 32, 12, kReadOnlyEdit},
    {kMaxTemp1Edit, ControlKind::Edit, "", 333, 40, 32, 12, kReadOnlyEdit},
    {kSensor2Check, ControlKind::CheckBox, "Датчик 2:", 219, 58, 48, 10, kDeviceButton},
    {kCurrentTemp2Edit, ControlKind::Edit, "", 272, 56, 32, 12, kReadOnlyEdit},
    {kMaxTemp2Edit, ControlKind::Edit, "", 333, 56, 32, 12, kReadOnlyEdit},
    {kSensor3Check, ControlKind::CheckBox, "Датчик 3:", 219, 74, 48, 10, kDeviceButton},
    {kCurrentTemp3Edit, ControlKind::Edit, "", 271, 72, 32, 12, kReadOnlyEdit},
    {kMaxTemp3Edit, ControlKind::Edit, "", 333, 72, 32, 12, kReadOnlyEdit},
    {kSensor4Check, ControlKind::CheckBox, "Датчик 4:", 219, 90, 48, 10, kDeviceButton},
    {kCurrentTemp4Edit, ControlKind::Edit, "", 271, 88, 32, 12, kReadOnlyEdit},
    {kMaxTemp4Edit, ControlKind::Edit, "", 333, 88, 32, 12, kReadOnlyEdit},
    {kNoId, ControlKind::EtchedLine, "", 317, 32, 1, 70},
    {kResetMaximaButton, ControlKind::PushButton, "Сбросить максимальную температуру", 218, 111, 158, 21,
     kDeviceButton},

    // Group "Связь".
    {kNoId, ControlKind::GroupBox, "Связь", 389, 7, 99, 132, kGroup},
    {kNoId, ControlKind::Static, "Адрес:", 404, 24, 24, 8},
    {kAddressEdit, ControlKind::Edit, "", 435, 23, 35, 12, kReadOnlyEdit},
    {kNoId, ControlKind::EtchedLine, "", 392, 41, 92, 1},
    {kNoId, ControlKind::Static, "Активность:", 399, 58, 44, 8},
    {kActivityIndicator, ControlKind::IconStatic, "", 455, 51, 20, 20},
    {kNoId, ControlKind::EtchedLine, "", 392, 80, 92, 1},
    {kNoId, ControlKind::Static, "Состояние:", 394, 85, 40, 8},
    {kStateLabel, ControlKind::Static, "Отключен", 437, 85, 49, 8},
    {kNoId, ControlKind::Static, "Скорость:", 394, 99, 36, 8},
    {kSpeedLabel, ControlKind::Static, "0", 430, 99, 56, 8, style::CenterText},
    {kNoId, ControlKind::EtchedLine, "", 392, 112, 92, 1},
    {kNoId, ControlKind::Static, "Длительность:", 394, 116, 52, 8},
    {kDurationLabel, ControlKind::Static, "hh : mm : ss", 393, 126, 91, 8, style::CenterText},

    // Group "График температуры".
    {kNoId, ControlKind::GroupBox, "График температуры", 7, 146, 250, 178, kGroup},
    {kGraph, ControlKind::Static, "", 13, 159, 238, 131, style::BlackFrame | style::Border | style::Notify},
    {kLegend1Label, ControlKind::Static, " канал 1:", 41, 297, 100, 10, style::Sunken},
    {kLegend2Label, ControlKind::Static, " канал 2:", 41, 310, 100, 10, style::Sunken},
    {kLegend3Label, ControlKind::Static, " канал 3:", 151, 297, 100, 10, style::Sunken},
    {kLegend4Label, ControlKind::Static, " канал 4:", 151, 310, 100, 10, style::Sunken},

    // Group "Состояние Аварий": the alarm matrix, one row per sensor.
    {kNoId, ControlKind::GroupBox, "Состояние Аварий", 262, 146, 227, 178, kGroup},
    {kNoId, ControlKind::IconStatic, "", 276, 166, 20, 20, style::StyleNone, kAlarmStatePicture},
    {kTripHeading, ControlKind::Static, "РАСЦЕПЛ.", 313, 152, 11, kHeadingHeight, kHeading},
    {kAlarmHeading, ControlKind::Static, "ТРЕВОГА", 335, 152, 11, kHeadingHeight, kHeading},
    {kVentHeading, ControlKind::Static, "ВЕНТИЛЯЦ.", 357, 152, 11, kHeadingHeight, kHeading},
    {kFailureHeading, ControlKind::Static, "ОТКАЗ", 379, 152, 11, kHeadingHeight, kHeading},
    {kSoundHeading, ControlKind::Static, "ЗВУК", 417, 152, 11, kHeadingHeight, kHeading},
    {kAppHeading, ControlKind::Static, "ПРИЛОЖ.", 460, 152, 11, kHeadingHeight, kHeading},
    {kNoId, ControlKind::Static, "Датчик 1:", 272, 208, 35, 8},
    {kNoId, ControlKind::Static, "Датчик 2:", 272, 230, 35, 8},
    {kNoId, ControlKind::Static, "Датчик 3:", 272, 252, 35, 8},
    {kNoId, ControlKind::Static, "Датчик 4:", 272, 274, 35, 8},
    {kTrip1Lamp, ControlKind::IconStatic, "", 312, 208, 20, 20},
    {kTrip2Lamp, ControlKind::IconStatic, "", 312, 230, 20, 20},
    {kTrip3Lamp, ControlKind::IconStatic, "", 312, 252, 20, 20},
    {kTrip4Lamp, ControlKind::IconStatic, "", 312, 274, 20, 20},
    {kAlarm1Lamp, ControlKind::IconStatic, "", 333, 208, 20, 20},
    {kAlarm2Lamp, ControlKind::IconStatic, "", 333, 230, 20, 20},
    {kAlarm3Lamp, ControlKind::IconStatic, "", 333, 252, 20, 20},
    {kAlarm4Lamp, ControlKind::IconStatic, "", 333, 274, 20, 20},
    {kVent1Lamp, ControlKind::IconStatic, "", 355, 208, 20, 20},
    {kVent2Lamp, ControlKind::IconStatic, "", 355, 230, 20, 20},
    {kVent3Lamp, ControlKind::IconStatic, "", 355, 252, 20, 20},
    {kVent4Lamp, ControlKind::IconStatic, "", 355, 274, 20, 20},
    {kFailure1Lamp, ControlKind::IconStatic, "", 377, 208, 20, 20},
    {kFailure2Lamp, ControlKind::IconStatic, "", 377, 230, 20, 20},
    {kFailure3Lamp, ControlKind::IconStatic, "", 377, 252, 20, 20},
    {kFailure4Lamp, ControlKind::IconStatic, "", 377, 274, 20, 20},
    {kNoId, ControlKind::EtchedLine, "", 399, 204, 1, 86},
    {kNoId, ControlKind::EtchedLine, "", 441, 204, 1, 86},
    {kSound1Toggle, ControlKind::PushLikeCheckBox, "", 409, 205, 22, 18, kDeviceButton},
    {kApp1Toggle, ControlKind::PushLikeCheckBox, "", 452, 205, 22, 18, kDeviceButton},
    {kSound2Toggle, ControlKind::PushLikeCheckBox, "", 409, 227, 22, 18, kDeviceButton},
    {kApp2Toggle, ControlKind::PushLikeCheckBox, "", 452, 227, 22, 18, kDeviceButton},
    {kSound3Toggle, ControlKind::PushLikeCheckBox, "", 409, 249, 22, 18, kDeviceButton},
    {kApp3Toggle, ControlKind::PushLikeCheckBox, "", 452, 249, 22, 18, kDeviceButton},
    {kSound4Toggle, ControlKind::PushLikeCheckBox, "", 409, 271, 22, 18, kDeviceButton},
    {kApp4Toggle, ControlKind::PushLikeCheckBox, "", 452, 271, 22, 18, kDeviceButton},
    {kNoId, ControlKind::EtchedLine, "", 264, 299, 223, 1},
    {kNoId, ControlKind::Static, "Задержка включения реле:", 300, 306, 96, 8},
    {kRelayDelayEdit, ControlKind::Edit, "", 399, 305, 32, 12, kReadOnlyEdit},
    {kRelayDelayButton, ControlKind::PushButton, "...", 433, 305, 17, 12, kDeviceButton},

    // Bottom bar.
    {kNoId, ControlKind::EtchedLine, "", 7, 329, 482, 1},
    {kClockLabel, ControlKind::Static, "hh : mm : ss, dd : MM : yy", 8, 340, 137, 14,
     style::CenterText | style::CenterVertical},
    {kNoId, ControlKind::EtchedLine, "", 149, 334, 1, 27},
    {kConnectButton, ControlKind::DefPushButton, "Подключиться", 154, 336, 77, 22, kButton},
    {kNoId, ControlKind::EtchedLine, "", 235, 334, 1, 27},
    {kSettingsButton, ControlKind::PushButton, "Настройки", 240, 336, 77, 22, kButton},
    {kNoId, ControlKind::EtchedLine, "", 321, 334, 1, 26},
    {kAboutButton, ControlKind::PushButton, "О программе...", 326, 336, 77, 22, kButton},
    {kNoId, ControlKind::EtchedLine, "", 407, 334, 1, 27},
    {kCloseButton, ControlKind::PushButton, "Закрыть", 411, 336, 77, 22, kButton},
});

// The window is 496 by 364 dialog units in 8-point MS Shell Dlg. The "Связь" group ends at 389 +
// 99 = 488, and so does the close button at 411 + 77, which leaves an 8-unit right margin. The
// bottom buttons end at 336 + 22 = 358, 6 units above the bottom edge.
constexpr platform::DialogTemplate kMainDialog{
    kDialogId, "Цифровое Температурное Реле Kelvo", 496, 364, "MS Shell Dlg", 8, kMainControls};

} // namespace

// Returns a reference to the file-local constexpr template, which has static storage. The
// reference stays valid after any call, and every call yields the same object.
const platform::DialogTemplate& MainDialogTemplate()
{
    // Only a reference is returned, so callers read the constant table in place.
    return kMainDialog;
}

} // namespace kelvo
