#include "group_frame.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <qdrawutil.h>

namespace kelvo::platform {

void GroupFrame::paintEvent(QPaintEvent* event)
{
    const QFontMetrics metrics = fontMetrics();
    const QRect frame = rect().adjusted(0, metrics.height() / 2, 0, 0);
    // Nearly every paint of a group is one of its children repainting (the clock each second, a
    // lamp, an edit), which the group shows through; the group's own lines and title lie outside
    // such a region and are drawn only where the region reaches them, shaping the title only then.
    constexpr int kLineWidth = 1;
    constexpr int kShadeWidth = 2 * kLineWidth; // a sunken etch: a dark and a light line
    const QRegion& region = event->region();
    const QRect inside = frame.adjusted(kShadeWidth, kShadeWidth, -kShadeWidth, -kShadeWidth);
    const bool reachesFrame = region.intersects(QRegion(frame).subtracted(QRegion(inside)));
    const bool reachesTitle = region.intersects(QRect(0, 0, width(), metrics.height()));
    if (!reachesFrame && !reachesTitle)
        return;

    QPainter painter(this);
    qDrawShadeRect(&painter, frame, palette(), true, kLineWidth, 0);
    const QString text = title();
    if (text.isEmpty() || !reachesTitle)
        return;
    const int textWidth = metrics.horizontalAdvance(text);
    const int left = (alignment() & Qt::AlignHCenter) != 0 ? (width() - textWidth) / 2 : kTitleIndent;
    const QRect titleArea(left - kTitleGap, 0, textWidth + 2 * kTitleGap, metrics.height());
    // The title hides the frame line behind it.
    painter.fillRect(titleArea, palette().brush(backgroundRole()));
    style()->drawItemText(&painter, titleArea, Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(), text,
                          foregroundRole());
}

} // namespace kelvo::platform
