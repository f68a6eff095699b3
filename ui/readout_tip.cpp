/*
 * Mouse moves that the owner relays restart a single-shot timer, and its timeout shows the tip at
 * the last pointer position. Once the tip is up, each further move or text update shows it again
 * at once. Leaving, hiding or deactivating stops the timer and takes the tip down.
 */
#include "readout_tip.h"

#include <QEvent>
#include <QMouseEvent>
#include <QToolTip>

namespace kelvo {

ReadoutTip::ReadoutTip(QWidget* owner)
    : QObject(owner)
{
    showTimer.setSingleShot(true);
    connect(&showTimer, &QTimer::timeout, this, &ReadoutTip::Show);
}

void ReadoutTip::SetDelayTime(int initialMs)
{
    initialDelayMs = initialMs;
    showTimer.setInterval(initialMs);
}

void ReadoutTip::AddTool(QWidget* newTool, const QString& newText)
{
    tool = newTool;
    text = newText;
}

void ReadoutTip::UpdateTipText(const QString& newText)
{
    text = newText;
    if (shown)
        Show();
}

void ReadoutTip::Activate(bool on)
{
    active = on;
    if (!on)
        Hide();
}

void ReadoutTip::RelayEvent(const QEvent* event)
{
    if (!active || tool == nullptr)
        return;
    switch (event->type()) {
    case QEvent::MouseMove:
        pointerPos = static_cast<const QMouseEvent*>(event)->globalPosition().toPoint();
        // The timer restarts on every move, so the tip appears only after the pointer has rested
        // for the whole delay.
        if (shown)
            Show();
        else
            showTimer.start();
        break;
    case QEvent::Leave:
    case QEvent::Hide:
        Hide();
        break;
    default:
        break;
    }
}

void ReadoutTip::Show()
{
    if (tool == nullptr || text.isEmpty()) {
        Hide();
        return;
    }
    // With a 500 ms delay the tip stays up for 5000 ms.
    QToolTip::showText(pointerPos, text, tool, tool->rect(), kAutoPopFactor * initialDelayMs);
    shown = true;
}

void ReadoutTip::Hide()
{
    showTimer.stop();
    if (shown)
        QToolTip::hideText();
    shown = false;
}

} // namespace kelvo
