// Dialog units: control rectangles of the templates are measured in fractions of the dialog
// font's average character, so a layout keeps its proportions whatever font renders it.
// One horizontal unit is a quarter of the average width of "A".."Z" "a".."z", one vertical
// unit an eighth of the font's height.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

#include <string_view>

namespace kelvo::platform {

// The dialog font is laid out for a 96-dpi logical screen, whatever screen shows it.
inline constexpr int kLogicalDpi = 96;
inline constexpr int kPointsPerInch = 72;

struct DialogBaseUnits {
    int x = 0; // average character width in pixels
    int y = 0; // character height in pixels

    friend bool operator==(const DialogBaseUnits&, const DialogBaseUnits&) = default;
};

// a * b / c rounded to the nearest integer, halves away from zero, with a 64-bit product;
// 0 when c is 0.
int MulDiv(int a, int b, int c);

// Point size to pixels on the 96-dpi logical screen (8 points -> 11 pixels).
int PointsToPixels(int points);

// The font a template names, at its point size. "MS Shell Dlg" and its relatives become
// DejaVu Sans (Liberation Sans when it is missing); the size is fixed in pixels and the
// hinting chosen so that every screen and platform plug-in lays the dialog out alike.
QFont DialogFont(std::string_view face, int points);

// Base units of a font, measured with QFontMetrics: x is the average advance of the 52
// letters rounded to the nearest pixel, y is QFontMetrics::height().
DialogBaseUnits BaseUnitsOf(const QFont& font);

// A rectangle or size in dialog units to pixels: MulDiv(x, base.x, 4), MulDiv(y, base.y, 8).
QRect ToPixels(const QRect& units, DialogBaseUnits base);
QSize ToPixels(const QSize& units, DialogBaseUnits base);

} // namespace kelvo::platform
