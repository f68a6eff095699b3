#include "group_frame.h"

#include <QPainter>
#include <QStyle>
#include <qdrawutil.h>

namespace kelvo::platform {

void GroupFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    const QRect frame = rect().adjusted(0, metrics.height() / 2, 0, 0);
    qDrawShadeRect(&painter, frame, palette(), true, 1, 0);

    const QString text = title();
    if (text.isEmpty())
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
