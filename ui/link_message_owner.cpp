#include "link_message_owner.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <cstdio>

namespace kelvo {

void ShowOwnedMessage(QWidget* window, const QString& text, const QString& caption, platform::MessageIcon icon)
{
    QThread* uiThread = window != nullptr ? window->thread() : QCoreApplication::instance()->thread();
    if (QThread::currentThread() == uiThread) {
        platform::ShowMessageBox(window, text, caption, icon);
        return;
    }
    if (window == nullptr) {
        std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
        return;
    }
    // Widgets live on the window's thread only. The caller waits for the box as it would for a
    // box of its own; a window that is gone by then leaves the text on standard error.
    const QPointer<QWidget> guard(window);
    const bool shown = QMetaObject::invokeMethod(
        window,
        [guard, text, caption, icon] {
            if (guard != nullptr)
                platform::ShowMessageBox(guard, text, caption, icon);
        },
        Qt::BlockingQueuedConnection);
    if (!shown)
        std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
}

LinkMessageOwner::LinkMessageOwner(Show showBox)
    : show(std::move(showBox))
{
    owner.showMessage = &LinkMessageOwner::ShowMessage;
    owner.context = this;
}

void LinkMessageOwner::ShowMessage(KelvoMessageOwner* owner, const char* text, const char* caption, unsigned type)
{
    auto* self = static_cast<LinkMessageOwner*>(owner->context);
    self->show(QString::fromUtf8(text), QString::fromUtf8(caption), platform::MessageIconOfType(type));
}

} // namespace kelvo
