#pragma once

#include <QString>

class QWidget;

namespace kelvo::platform {

// Grabs the widget as it would paint now and writes it as PNG, making the directory if needed.
bool SaveScreenshot(QWidget* widget, const QString& pngPath);

} // namespace kelvo::platform
