#include "label.h"

#include "dialog_units.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kelvo::platform {

namespace {

double Linear(int channel)
{
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

double RelativeLuminance(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * Linear(rgb.red()) + 0.7152 * Linear(rgb.green()) + 0.0722 * Linear(rgb.blue());
}

double ContrastRatio(const QColor& one, const QColor& other)
{
    const double a = RelativeLuminance(one);
    const double b = RelativeLuminance(other);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor ReadableColor(const QColor& color, const QColor& background)
{
    if (ContrastRatio(color, background) >= kLeastTextContrast)
        return color;
    // Towards white or towards black, whichever end stands further from the background; that
    // end itself always reaches the least contrast (against any colour one of them reaches 4.5).
    const bool lighter = ContrastRatio(Qt::white, background) >= ContrastRatio(Qt::black, background);
    const QColor hsl = color.toHsl();
    const int hue = hsl.hslHue();
    const int saturation = hsl.hslSaturation();
    const int step = lighter ? 1 : -1;
    for (int lightness = hsl.lightness() + step; lightness >= 0 && lightness <= 255; lightness += step) {
        // Measured as the 8-bit colour the screen gets.
        const QColor shade(QColor::fromHsl(hue, saturation, lightness).rgb());
        if (ContrastRatio(shade, background) >= kLeastTextContrast)
            return shade;
    }
    return lighter ? QColor(Qt::white) : QColor(Qt::black);
}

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
    UpdateShownColor();
    update();
}

QColor CLabel::ShownTextColor() const
{
    // A transparent label stands on what its parent paints, which its palette inherits as Window.
    return ReadableColor(textColor, transparent ? palette().color(QPalette::Window) : backgroundColor);
}

void CLabel::UpdateShownColor()
{
    const QColor shown = ShownTextColor();
    if (palette().color(QPalette::Active, QPalette::WindowText) == shown
        && palette().color(QPalette::Inactive, QPalette::WindowText) == shown)
        return;
    QPalette changed = palette();
    changed.setColor(QPalette::Active, QPalette::WindowText, shown);
    changed.setColor(QPalette::Inactive, QPalette::WindowText, shown);
    setPalette(changed);
}

void CLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // The dialog's new background reaches the label as a change of its inherited palette.
    if (event->type() == QEvent::PaletteChange)
        UpdateShownColor();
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
    UpdateShownColor();
    update();
}

void CLabel::SetBackgroundColor(const QColor& color)
{
    backgroundColor = color;
    UpdateShownColor();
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
    painter.setPen(isEnabled() ? ShownTextColor() : palette().color(QPalette::Disabled, QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(frame, flags, shown);
}

} // namespace kelvo::platform
