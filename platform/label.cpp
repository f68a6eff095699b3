#include "label.h"

namespace kelvo::platform {

CLabel::CLabel(QWidget* parent) : QLabel(parent) {}
void CLabel::SetTextColor(const QColor& color) { textColor = color; update(); }
void CLabel::SetBold(bool) {}
void CLabel::SetFontSize(int) {}
void CLabel::SetTransparent(bool on) { transparent = on; }
void CLabel::SetBackgroundColor(const QColor& color) { backgroundColor = color; }
void CLabel::SetRotated(bool on) { rotated = on; }
void CLabel::SetEndEllipsis(bool on) { endEllipsis = on; }
void CLabel::SetText(const QString& text) { setText(text); repaint(); }
void CLabel::paintEvent(QPaintEvent* event) { QLabel::paintEvent(event); }

} // namespace kelvo::platform
