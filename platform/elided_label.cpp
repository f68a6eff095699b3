/*
 * Paints the label's frame, then its text cut with a trailing ellipsis to the contents width, in
 * the label's alignment and palette.
 */
#include "elided_label.h"

#include <QPainter>
#include <QStyle>

namespace kelvo::platform {

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}

} // namespace kelvo::platform
