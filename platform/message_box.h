// The program's modal message box: a text, a caption, an icon and one OK button.
#pragma once

#include <QString>

class QWidget;

namespace kelvo::platform {

enum class MessageIcon { None, Error, Warning, Information };

// Shows the box modally and returns when the user has closed it (OK, Enter, Escape or the
// close box). CR LF and LF both break lines. With a null owner the box is a top-level window
// centred on the screen.
void ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon);

// The icon of a Windows message-box type word (MB_ICONERROR 0x10, MB_ICONWARNING 0x30,
// MB_ICONINFORMATION 0x40, as the link library hands them over); None for anything else.
MessageIcon MessageIconOfType(unsigned type);

} // namespace kelvo::platform
