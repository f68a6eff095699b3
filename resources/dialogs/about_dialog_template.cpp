// Dialog 100, the about box.
#include "about_dialog_ids.h"
#include "dialog_resources.h"

#include <array>

namespace kelvo {

namespace {

using namespace about_dlg;
using platform::ControlKind;
using platform::ControlTemplate;
using platform::kNoId;

// The first entry shows picture resource 150 at 7,7 in a 97 by 58 box. The title label is 28 units
// high so that the "\n" in its text gives the device name its two lines.
constexpr auto kAboutControls = std::to_array<ControlTemplate>({
    {kNoId, ControlKind::Picture, "", 7, 7, 97, 58, platform::StyleNone, kRelayPicture},
    {kTitleLabel, ControlKind::Static, "Цифровое Температурное Реле\nKelvo", 113, 4, 201, 28, platform::CenterText},
    {kNoId, ControlKind::Static, "Программа управления и контроля состояния Kelvo", 114, 34, 198, 11,
     platform::CenterText},
    {kNoId, ControlKind::Static, "Kelvo Версия 2.0", 118, 53, 188, 8, platform::CenterText},
    {kNoId, ControlKind::EtchedLine, "", 7, 69, 305, 1},
    {kHelpButton, ControlKind::PushButton, "Справка", 133, 75, 65, 16, platform::TabStop},
    {kOkButton, ControlKind::DefPushButton, "OK", 236, 75, 65, 16, platform::TabStop},
});

// The about box is 319 by 97 dialog units. Its two buttons sit at y 75 and are 16 high, so they
// end at 91, 6 units above the bottom edge.
constexpr platform::DialogTemplate kAboutDialog{
    kDialogId, "О программе Kelvo", 319, 97, "MS Shell Dlg", 8, kAboutControls};

} // namespace

// Hands out the file-local constant table by reference, and it lives for the whole program.
const platform::DialogTemplate& AboutDialogTemplate()
{
    return kAboutDialog;
}

} // namespace kelvo
