// The dialog templates of the program and its string table, as the resource editor would have
// stored them: plain data, no widgets.
#pragma once

#include "dialog_template.h"

#include <string_view>

namespace kelvo {

// Dialog 100, the about box.
const platform::DialogTemplate& AboutDialogTemplate();

// Dialog 102, the main window.
const platform::DialogTemplate& MainDialogTemplate();

// Dialog 148, the value input dialog.
const platform::DialogTemplate& InputDialogTemplate();

// Dialog 149, the settings dialog.
const platform::DialogTemplate& SettingsDialogTemplate();

// String ids of the string table.
inline constexpr int kStrAboutMenuItem = 101;   // system-menu item of the main window
inline constexpr int kStrTipClose = 102;        // button 1000
inline constexpr int kStrTipSettings = 103;     // button 1025
inline constexpr int kStrTipConnect = 104;      // button 1026
inline constexpr int kStrTipSensor = 106;       // sensor check boxes 1014 .. 1017
inline constexpr int kStrTipVentControl = 107;  // check box 1041
inline constexpr int kStrTipSoundToggle = 108;  // sound toggles
inline constexpr int kStrTipAppToggle = 109;    // application toggles
inline constexpr int kStrTipResetMaxima = 110;  // button 1083
inline constexpr int kStrTipPlaySound = 111;    // sound test buttons of the settings dialog
inline constexpr int kStrTipStartApp = 112;     // application test buttons of the settings dialog
inline constexpr int kStrTipAbout = 113;        // button 1027

// The UTF-8 text of a string-table entry; empty when the table has no such entry.
std::string_view LoadString(int id);

} // namespace kelvo
