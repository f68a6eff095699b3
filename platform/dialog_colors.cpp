#include "dialog_colors.h"

#include <QWidget>

namespace kelvo::platform {

void ApplyDialogColors(QWidget*, const QColor&, const QColor&) {}

} // namespace kelvo::platform
