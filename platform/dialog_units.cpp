#include "dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>

#include <array>
#include <cstdint>

namespace kelvo::platform {
namespace {

// A horizontal dialog unit is a quarter of the average character, a vertical one an eighth of
// the character height.
constexpr int kUnitsPerCharWidth = 4;
constexpr int kUnitsPerCharHeight = 8;

constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The Windows dialog faces and what stands in for them. The layouts were made for a font of base
// units 6 x 13 whose average letter is a little narrower than its unit, so texts fit their
// rectangles with a pixel or two to spare. DejaVu Sans at 11 pixels keeps that: letters of 6.79
// in a unit of 7, 13 pixels high. Liberation Sans keeps the unit of 6 but its letters average
// 6.40 and it is 12 pixels high, so tight texts ("Максимальная" in 50 units) lose pixels.
constexpr std::array<std::string_view, 4> kShellDialogFaces = {
    "MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "Microsoft Sans Serif"};
constexpr char kShellDialogReplacement[] = "DejaVu Sans";
constexpr char kShellDialogFallback[] = "Liberation Sans";

QString FamilyFor(std::string_view face)
{
    for (std::string_view shellFace : kShellDialogFaces) {
        if (face == shellFace) {
            const QString family = QString::fromLatin1(kShellDialogReplacement);
            return QFontDatabase::hasFamily(family) ? family : QString::fromLatin1(kShellDialogFallback);
        }
    }
    return QString::fromUtf8(face.data(), static_cast<qsizetype>(face.size()));
}

} // namespace

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return 0;
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    const std::int64_t magnitude = (product < 0 ? -product : product);
    const std::int64_t divisor = (c < 0 ? -static_cast<std::int64_t>(c) : c);
    const std::int64_t rounded = (magnitude + divisor / 2) / divisor;
    const bool negative = (product < 0) != (c < 0);
    return static_cast<int>(negative ? -rounded : rounded);
}

int PointsToPixels(int points)
{
    return MulDiv(points, kLogicalDpi, kPointsPerInch);
}

QFont DialogFont(std::string_view face, int points)
{
    QFont font(FamilyFor(face));
    font.setPixelSize(PointsToPixels(points));
    // Full hinting moves advances by whole pixels, and a desktop may ask for it; without this the
    // same dialog would measure differently on the offscreen plug-in and on an X server.
    font.setHintingPreference(QFont::PreferVerticalHinting);
    return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int total =
        metrics.horizontalAdvance(QString::fromLatin1(kLetters.data(), static_cast<qsizetype>(kLetters.size())));
    const int count = static_cast<int>(kLetters.size());
    return DialogBaseUnits{MulDiv(total, 1, count), metrics.height()};
}

QRect ToPixels(const QRect& units, DialogBaseUnits base)
{
    return QRect(MulDiv(units.x(), base.x, kUnitsPerCharWidth), MulDiv(units.y(), base.y, kUnitsPerCharHeight),
                 MulDiv(units.width(), base.x, kUnitsPerCharWidth),
                 MulDiv(units.height(), base.y, kUnitsPerCharHeight));
}

QSize ToPixels(const QSize& units, DialogBaseUnits base)
{
    return QSize(MulDiv(units.width(), base.x, kUnitsPerCharWidth),
                 MulDiv(units.height(), base.y, kUnitsPerCharHeight));
}

} // namespace kelvo::platform
