// Control identifiers of the value input dialog, dialog 148.
#pragma once

namespace kelvo::input_dlg {

inline constexpr int kDialogId = 148;
inline constexpr int kValueEdit = 1001;  // the number typed
inline constexpr int kDoneButton = 1007; // "Готово", the default button

} // namespace kelvo::input_dlg
