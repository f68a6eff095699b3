// The colour scheme a dialog gives its controls: texts, group boxes, check boxes, radio
// buttons, edits and drop-down lists draw their text in `text` on `background`, and the
// dialog's own background is `background`. Push buttons keep the platform's colours; the kit
// labels paint in colours of their own. Icon buttons show the new background only once told
// to drop their copy of the old one (CIconButton::DrawTransparent); their captions take `text`.
#pragma once

#include <QColor>

class QWidget;

namespace kelvo::platform {

void ApplyDialogColors(QWidget* dialog, const QColor& background, const QColor& text);

} // namespace kelvo::platform
