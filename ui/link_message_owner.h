// The main window as owner of message boxes: of the link library's (handed over with fnSetWnd)
// and of the window's own boxes about the library. A box may be asked for on any thread; it is
// always shown on the window's thread, and the asking thread waits until it has been closed.
// ShowOwnedMessage does that for any caller; the window hands the library's boxes to its own
// routine, which treats the poll worker's boxes like its other posts.
#pragma once

#include "KelvoLink.h"
#include "message_box.h"

#include <QString>
#include <QWidget>

#include <functional>

namespace kelvo {

void ShowOwnedMessage(QWidget* window, const QString& text, const QString& caption, platform::MessageIcon icon);

class LinkMessageOwner {
public:
    using Show = std::function<void(const QString& text, const QString& caption, platform::MessageIcon icon)>;

    explicit LinkMessageOwner(Show show);
    LinkMessageOwner(const LinkMessageOwner&) = delete;
    LinkMessageOwner& operator=(const LinkMessageOwner&) = delete;

    // What fnSetWnd takes; it stays valid as long as this object lives.
    KelvoMessageOwner* Handle() { return &owner; }

private:
    static void ShowMessage(KelvoMessageOwner* owner, const char* text, const char* caption, unsigned type);

    KelvoMessageOwner owner{};
    Show show;
};

} // namespace kelvo
