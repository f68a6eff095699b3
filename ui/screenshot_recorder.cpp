/*
 * Saves each top-level dialog as a PNG in the directory when it is shown. The file is named by the
 * dialog's object name, or by a running count for a message box, and the save happens after the
 * event loop turns once.
 */
#include "screenshot_recorder.h"

#include "screenshot.h"

#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace kelvo {

ScreenshotRecorder::ScreenshotRecorder(const QString& screenshotDirectory, QObject* parent)
    : QObject(parent)
    , directory(screenshotDirectory)
{
}

bool ScreenshotRecorder::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show)
        return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (dialog == nullptr || !dialog->isWindow())
        return false;
    QString name = dialog->objectName();
    // A message box always takes the next count, even if it has an object name, so the first one
    // shown is message-box-1.
    if (qobject_cast<QMessageBox*>(dialog) != nullptr)
        name = QStringLiteral("message-box-%1").arg(++messageBoxCount);
    if (name.isEmpty())
        return false;
    // Saved once the window has been laid out and is up on the screen.
    const QString path = directory + QLatin1Char('/') + name + QStringLiteral(".png");
    // The guard lets the deferred save skip a dialog that was deleted or hidden before the
    // zero-delay timer fired.
    const QPointer<QDialog> guard(dialog);
    QTimer::singleShot(0, this, [guard, path] {
        if (guard != nullptr && guard->isVisible())
            platform::SaveScreenshot(guard, path);
    });
    return false;
}

} // namespace kelvo
