/*
 * Saves a widget's current rendering as a PNG file, creating its directory first; returns false on
 * a null widget or any failure.
 */
#include "screenshot.h"

#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QWidget>

namespace kelvo::platform {

bool SaveScreenshot(QWidget* widget, const QString& pngPath)
{
    if (widget == nullptr)
        return false;
    if (!QDir().mkpath(QFileInfo(pngPath).absolutePath()))
        return false;
    return widget->grab().save(pngPath, "PNG");
}

} // namespace kelvo::platform
