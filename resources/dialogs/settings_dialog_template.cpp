// Dialog 149, the settings dialog: the line and window settings on the left, the sound and the
// application of each alarm kind on the right. Every text stands just before the control it
// names, so that the control takes it as its name.
#include "dialog_resources.h"
#include "settings_dialog_ids.h"

#include <array>

namespace kelvo {

namespace {

using namespace settings_dlg;
using platform::ControlKind;
using platform::ControlTemplate;
using platform::kNoId;

// The style of the boxes the user types numbers into: the device address and the read and write
// times in milliseconds. Unlike the path boxes they are editable, and they scroll sideways for
// numbers wider than their 47 units.
constexpr unsigned kNumberEdit = platform::CenterText | platform::AutoHScroll | platform::Border | platform::TabStop;
// The style of the sound and application path boxes. The user cannot type into them, so a path
// reaches them through the "..." button beside each. A path longer than the 119-unit box scrolls
// instead of being cut off.
constexpr unsigned kPathEdit = platform::ReadOnly | platform::AutoHScroll | platform::Border | platform::TabStop;
// The row labels are right-aligned so that their text ends next to the path box. A sound label
// runs from 157 to 157 + 49 = 206, 3 units before its box at 209, and an application label ends at
// 207, just before its box at 208.
constexpr unsigned kRowText = platform::RightText;

// Each path row holds, in order, the label, the path box, the "..." button and a test button with
// no text. Index n of each id array is the same row in both groups: 0 is trip, 1 alarm, 2
// ventilation and 3 failure. The right-hand groups span y 7 to 84 and 86 to 166. The on-top check
// box and the save button sit below them, inside the 189-unit height of the left group.
constexpr auto kSettingsControls = std::to_array<ControlTemplate>({
    {kNoId, ControlKind::GroupBox, "Системные", 7, 7, 140, 182},
    {kNoId, ControlKind::Static, "Фоновй цвет окна:", 15, 20, 73, 8},
    {kBackColorButton, ControlKind::PushButton, "Изменить", 90, 18, 47, 13, platform::TabStop},
    {kNoId, ControlKind::Static, "Цвет текста:", 16, 36, 72, 8},
    {kTextColorButton, ControlKind::PushButton, "Изменить", 90, 34, 47, 13, platform::TabStop},
    {kNoId, ControlKind::Static, "Номер порта:", 15, 53, 73, 8},
    {kPortList, ControlKind::ComboBox, "", 90, 51, 47, 74, platform::TabStop},
    {kNoId, ControlKind::Static, "Скорость обмена:", 15, 70, 73, 8},
    {kSpeedList, ControlKind::ComboBox, "", 90, 68, 47, 74, platform::TabStop},
    {kNoId, ControlKind::Static, "Биты данных:", 15, 87, 73, 8},
    {kDataBitsList, ControlKind::ComboBox, "", 90, 85, 47, 93, platform::TabStop},
    {kNoId, ControlKind::Static, "Стоповые биты:", 15, 104, 73, 8},
    {kStopBitsList, ControlKind::ComboBox, "", 90, 102, 47, 86, platform::TabStop},
    {kNoId, ControlKind::Static, "Контроль четности:", 15, 121, 73, 8},
    {kParityList, ControlKind::ComboBox, "", 90, 119, 47, 72, platform::TabStop},
    {kNoId, ControlKind::Static, "Адрес устройства:", 15, 138, 73, 8},
    {kAddressEdit, ControlKind::Edit, "", 90, 136, 47, 12, kNumberEdit},
    {kNoId, ControlKind::Static, "Время чтения (мс):", 15, 155, 73, 8},
    {kReadTimeEdit, ControlKind::Edit, "", 90, 153, 47, 12, kNumberEdit},
    {kNoId, ControlKind::Static, "Время записи (мс):", 15, 171, 73, 8},
    {kWriteTimeEdit, ControlKind::Edit, "", 90, 169, 47, 12, kNumberEdit},

    {kNoId, ControlKind::GroupBox, "Звуки", 152, 7, 225, 77},
    {kNoId, ControlKind::Static, "Расцепление:", 157, 20, 49, 8, kRowText},
    {kSoundPathEdits[0], ControlKind::Edit, "", 209, 18, 119, 12, kPathEdit},
    {kSoundChooseButtons[0], ControlKind::PushButton, "...", 331, 18, 15, 12, platform::TabStop},
    {kSoundTestButtons[0], ControlKind::PushButton, "", 352, 17, 18, 15, platform::TabStop},
    {kNoId, ControlKind::Static, "Тревога:", 157, 35, 49, 8, kRowText},
    {kSoundPathEdits[1], ControlKind::Edit, "", 209, 33, 119, 12, kPathEdit},
    {kSoundChooseButtons[1], ControlKind::PushButton, "...", 331, 33, 15, 12, platform::TabStop},
    {kSoundTestButtons[1], ControlKind::PushButton, "", 352, 32, 18, 15, platform::TabStop},
    {kNoId, ControlKind::Static, "Вентиляция:", 157, 50, 49, 8, kRowText},
    {kSoundPathEdits[2], ControlKind::Edit, "", 209, 48, 119, 12, kPathEdit},
    {kSoundChooseButtons[2], ControlKind::PushButton, "...", 331, 48, 15, 12, platform::TabStop},
    {kSoundTestButtons[2], ControlKind::PushButton, "", 352, 47, 18, 15, platform::TabStop},
    {kNoId, ControlKind::Static, "Отказ:", 157, 65, 49, 8, kRowText},
    {kSoundPathEdits[3], ControlKind::Edit, "", 209, 63, 119, 12, kPathEdit},
    {kSoundChooseButtons[3], ControlKind::PushButton, "...", 331, 63, 15, 12, platform::TabStop},
    {kSoundTestButtons[3], ControlKind::PushButton, "", 352, 62, 18, 15, platform::TabStop},

    {kNoId, ControlKind::GroupBox, "Приложения", 152, 86, 225, 80},
    {kNoId, ControlKind::Static, "Расцепление:", 157, 100, 50, 8, kRowText},
    {kAppPathEdits[0], ControlKind::Edit, "", 208, 98, 119, 12, kPathEdit},
    {kAppChooseButtons[0], ControlKind::PushButton, "...", 330, 98, 15, 12, platform::TabStop},
    {kAppTestButtons[0], ControlKind::PushButton, "", 352, 97, 18, 15, platform::TabStop},
    {kNoId, ControlKind::Static, "Тревога:", 157, 116, 50, 8, kRowText},
    {kAppPathEdits[1], ControlKind::Edit, "", 208, 114, 119, 12, kPathEdit},
    {kAppChooseButtons[1], ControlKind::PushButton, "...", 330, 114, 15, 12, platform::TabStop},
    {kAppTestButtons[1], ControlKind::PushButton, "", 352, 113, 18, 15, platform::TabStop},
    {kNoId, ControlKind::Static, "Вентиляция:", 157, 132, 50, 8, kRowText},
    {kAppPathEdits[2], ControlKind::Edit, "", 208, 130, 119, 12, kPathEdit},
    {kAppChooseButtons[2], ControlKind::PushButton, "...", 330, 130, 15, 12, platform::TabStop},
    {kAppTestButtons[2], ControlKind::PushButton, "", 352, 129, 18, 15, platform::TabStop},
    {kNoId, ControlKind::Static, "Отказ:", 157, 147, 50, 8, kRowText},
    {kAppPathEdits[3], ControlKind::Edit, "", 208, 145, 119, 12, kPathEdit},
    {kAppChooseButtons[3], ControlKind::PushButton, "...", 330, 145, 15, 12, platform::TabStop},
    {kAppTestButtons[3], ControlKind::PushButton, "", 352, 145, 18, 15, platform::TabStop},

    {kOnTopCheck, ControlKind::CheckBox, "Поверх всех окон", 172, 176, 76, 10, platform::TabStop},
    {kSaveButton, ControlKind::PushButton, "Сохранить и выйти", 271, 171, 90, 19, platform::TabStop},

    // Below the line settings, across their width: the bus scan, which fills the port's speed,
    // stop bits, parity and the device address.
    {kScanButton, ControlKind::PushButton, "Найти реле...", 7, 194, 140, 15, platform::TabStop},
});

// The dialog is 384 by 214 units. The right groups end at 152 + 225 = 377, a 7-unit margin. The
// scan button ends at 194 + 15 = 209, 5 units above the bottom edge.
constexpr platform::DialogTemplate kSettingsDialog{kDialogId, "Настройки", 384, 214, "MS Shell Dlg", 8, kSettingsControls};

} // namespace

// Returns a reference to the file-local constexpr template, which stays valid for the whole
// program.
const platform::DialogTemplate& SettingsDialogTemplate()
{
    // Callers read the constant table in place, and every call gives the same object.
    return kSettingsDialog;
}

} // namespace kelvo
