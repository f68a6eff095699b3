// Colours as the settings file and the dialogs store them: 0x00BBGGRR, red in the low byte.
#pragma once

#include <QColor>

#include <cstdint>

namespace kelvo::platform {

inline QColor FromColorRef(std::uint32_t colorRef)
{
    return QColor(static_cast<int>(colorRef & 0xFFu), static_cast<int>((colorRef >> 8) & 0xFFu),
                  static_cast<int>((colorRef >> 16) & 0xFFu));
}

// The alpha channel is dropped: a colour reference has no room for it.
inline std::uint32_t ToColorRef(const QColor& color)
{
    const QRgb rgb = color.rgb();
    return static_cast<std::uint32_t>(qRed(rgb)) | static_cast<std::uint32_t>(qGreen(rgb)) << 8
           | static_cast<std::uint32_t>(qBlue(rgb)) << 16;
}

} // namespace kelvo::platform
