#include "elided_label.h"

namespace kelvo::platform {

void ElidedLabel::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
}

} // namespace kelvo::platform
