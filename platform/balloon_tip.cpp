#include "balloon_tip.h"

namespace kelvo::platform {

BalloonTip::BalloonTip(QWidget* owner) : QWidget(owner, Qt::ToolTip) {}

void BalloonTip::ShowAt(const QString& newText, const QPoint&)
{
    text = newText;
}

void BalloonTip::paintEvent(QPaintEvent*) {}

} // namespace kelvo::platform
