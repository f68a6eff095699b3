// Control identifiers of the about box, dialog 100.
#pragma once

namespace kelvo::about_dlg {

inline constexpr int kDialogId = 100;
inline constexpr int kOkButton = 1;       // the dialog's OK command
inline constexpr int kHelpButton = 1007;  // "Справка"
inline constexpr int kTitleLabel = 1114;  // device name, two lines
inline constexpr int kRelayPicture = 150; // picture resource of the relay

} // namespace kelvo::about_dlg
