// Dialog 148, the value input dialog: a popup with a thin border and no title bar.
#include "dialog_resources.h"
#include "input_dialog_ids.h"

#include <array>

namespace kelvo {

namespace {

using namespace input_dlg;
using platform::ControlKind;
using platform::kNoId;

constexpr auto kInputControls = std::to_array<platform::ControlTemplate>({
    {kNoId, ControlKind::Static, "Введите значение:", 3, 3, 66, 8},
    {kValueEdit, ControlKind::Edit, "", 23, 15, 57, 12,
     platform::CenterText | platform::AutoHScroll | platform::Border | platform::TabStop},
    {kDoneButton, ControlKind::DefPushButton, "Готово", 5, 30, 92, 14, platform::TabStop},
});

constexpr platform::DialogTemplate kInputDialog{kDialogId, "", 104, 49, "MS Shell Dlg", 8, kInputControls};

} // namespace

const platform::DialogTemplate& InputDialogTemplate()
{
    return kInputDialog;
}

} // namespace kelvo
