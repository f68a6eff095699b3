/*
 * Shows a speech-balloon tool tip. ShowAt measures the wrapped text, sizes the window and places
 * it so the tail's tip lands on the given global point while the box stays on screen. It then
 * masks the window to the balloon outline and starts a single-shot timer that hides it. paintEvent
 * redraws the same outline through the shared BalloonPath helper, using the tailX that ShowAt
 * stored, so the mask and the painted shape match.
 */
#include "balloon_tip.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolTip>

#include <algorithm>

namespace kelvo::platform {
namespace {

// Half the tail's base; tailX is kept at least kRadius plus this from either side so the tail's
// base never lands on a rounded corner.
constexpr int kTailHalfWidth = 8;
// Where the tail leaves the box, measured from the box's left edge.
constexpr int kTailOffset = 18;
// Balloons wrap their text at this width.
constexpr int kMaxTextWidth = 300;

// The rounded box united with a triangle whose tip sits kTailHeight above the box top at tailX;
// the base starts one pixel inside the box so the union leaves no seam.
QPainterPath BalloonPath(QRectF box, qreal tailX)
{
    QPainterPath path;
    path.addRoundedRect(box, BalloonTip::kRadius, BalloonTip::kRadius);
    QPainterPath tail;
    tail.moveTo(tailX - kTailHalfWidth, box.top() + 1);
    tail.lineTo(tailX, box.top() - BalloonTip::kTailHeight);
    tail.lineTo(tailX + kTailHalfWidth, box.top() + 1);
    tail.closeSubpath();
    return path.united(tail);
}

} // namespace

BalloonTip::BalloonTip(QWidget* owner) : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setPalette(QToolTip::palette());
    setFont(owner != nullptr ? owner->font() : QToolTip::font());
    hideTimer.setSingleShot(true);
    hideTimer.setInterval(kShowMilliseconds);
    connect(&hideTimer, &QTimer::timeout, this, &QWidget::hide);
}

void BalloonTip::ShowAt(const QString& newText, const QPoint& tipGlobal)
{
    text = newText;
    const QRect textRect = fontMetrics().boundingRect(QRect(0, 0, kMaxTextWidth, 0), Qt::TextWordWrap, text);
    // The extra pixel leaves room for the half-pixel inset outline drawn in paintEvent; a 100×30
    // text gives 100+12+1 = 113 by 30+12+10+1 = 53.
    const QSize size(textRect.width() + 2 * kPadding + 1, textRect.height() + 2 * kPadding + kTailHeight + 1);

    // Keep the balloon on the screen; the tail still points at the spot.
    QRect frame(QPoint(tipGlobal.x() - kTailOffset, tipGlobal.y()), size);
    if (const QScreen* screen = QGuiApplication::screenAt(tipGlobal)) {
        const QRect available = screen->availableGeometry();
        // The max keeps the clamp's upper bound from falling below its lower one when the balloon
        // is wider than the screen; on a 1920-pixel screen a 200-wide balloon starts at most at
        // 1719.
        frame.moveLeft(std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() - size.width())));
    }
    setGeometry(frame);
    // The tip's x inside the window, held 15 pixels from either side; on a balloon too narrow for
    // that range the max pins it at 15.
    tailX = std::clamp(tipGlobal.x() - frame.left(), kRadius + kTailHalfWidth,
                                 std::max(kRadius + kTailHalfWidth, size.width() - kRadius - kTailHalfWidth));
    // Without a compositor the window is cut to the balloon's shape.
    setMask(QRegion(BalloonPath(QRectF(0, kTailHeight, size.width(), size.height() - kTailHeight), tailX)
                        .toFillPolygon()
                        .toPolygon()));
    show();
    // Repaints even when the balloon was already showing, so new text replaces the old.
    update();
    // Restarting the running timer gives each new text its full time on screen.
    hideTimer.start();
}

void BalloonTip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel offset puts the one-pixel pen on pixel centres, so the antialiased outline
    // stays sharp.
    const QRectF box(0.5, kTailHeight + 0.5, width() - 1.0, height() - kTailHeight - 1.0);
    painter.setPen(palette().color(QPalette::ToolTipText));
    painter.setBrush(palette().brush(QPalette::ToolTipBase));
    painter.drawPath(BalloonPath(box, tailX));
    const QRect textRect = box.toRect().adjusted(kPadding, kPadding, -kPadding, -kPadding);
    painter.drawText(textRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, text);
}

} // namespace kelvo::platform
