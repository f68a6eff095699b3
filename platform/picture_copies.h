// The two copies an icon button can make of its picture for the state "not pressed, not under
// the pointer, not checked".
#pragma once

#include <QImage>
#include <QPixmap>

namespace kelvo::platform {

// Each colour channel reduced by a quarter: c - c / 4 with the quarter rounded down, so
// 200 -> 150, 101 -> 76 and 3 -> 3. Alpha is kept.
QImage DarkerCopy(const QImage& picture);

// Grey of the luminance 0.299 red + 0.587 green + 0.114 blue, rounded to the nearest level, in
// all three channels. Alpha is kept.
QImage GreyCopy(const QImage& picture);

QPixmap DarkerCopy(const QPixmap& picture);
QPixmap GreyCopy(const QPixmap& picture);

} // namespace kelvo::platform
