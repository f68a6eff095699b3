#include "label.h"

#include "dialog_units.h"

#include <QApplication>
#include <QPainter>

namespace kelvo::platform {

CLabel::CLabel(QWidget* parent) : QLabel(parent)
{
    // The label's own colours start as the platform's, not the dialog's: the dialog's scheme is
    // not meant to reach it.
    const QPalette platform = QApplication::palette();
    textColor = platform.color(QPalette::WindowText);
    backgroundColor = platform.color(QPalette::Window);
    setTextFormat(Qt::PlainText);
}

void CLabel::SetTextColor(const QColor& color)
{
    textColor = color;
    update();
}

void CLabel::SetBold(bool bold)
{
    QFont changed = font();
    changed.setBold(bold);
    setFont(changed);
}

void CLabel::SetFontSize(int points)
{
    QFont changed = font();
    changed.setPixelSize(PointsToPixels(points));
    setFont(changed);
}

void CLabel::SetTransparent(bool on)
{
    transparent = on;
    update();
}

void CLabel::SetBackgroundColor(const QColor& color)
{
    backgroundColor = color;
    update();
}

void CLabel::SetRotated(bool on)
{
    rotated = on;
    update();
}

void CLabel::SetEndEllipsis(bool on)
{
    endEllipsis = on;
    update();
}

void CLabel::SetText(const QString& newText)
{
    setText(newText);
    repaint();
}

void CLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!transparent)
        painter.fillRect(rect(), backgroundColor);

    // Turned text is laid out in a frame as long as the label is high, then turned a quarter
    // counter-clockwise about the bottom left corner: its start lies at the bottom.
    QRect frame = rect();
    if (rotated) {
        painter.translate(0, height());
        painter.rotate(-90);
        frame = QRect(0, 0, height(), width());
    }
    int flags = static_cast<int>(alignment());
    QString shown = text();
    if (endEllipsis)
        shown = fontMetrics().elidedText(shown, Qt::ElideRight, frame.width());
    else if (wordWrap())
        flags |= Qt::TextWordWrap;
    painter.setPen(isEnabled() ? textColor : palette().color(QPalette::Disabled, QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(frame, flags, shown);
}

} // namespace kelvo::platform
