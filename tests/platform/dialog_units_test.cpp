/*
 * Tests the dialog-unit helpers. These are MulDiv's rounding, DialogFont mapping a face and point
 * size to a pixel-sized font, BaseUnitsOf measuring 7 x 13 for the shell dialog font, and ToPixels
 * converting rectangles and sizes with given base units.
 */
#include "dialog_units.h"

#include "widget_test_support.h"

#include <QFontInfo>
#include <QFontMetrics>

#include <climits>

namespace kelvo::platform {
namespace {

struct MulDivCase {
    int a, b, c, expected;
};

class MulDivTest : public ::testing::TestWithParam<MulDivCase> {};

// The sign of the result comes from all three operands, and an exact half goes away from zero, for
// example -7.5 becomes -8.
TEST_P(MulDivTest, RoundsToNearestWithHalvesAwayFromZero)
{
    const MulDivCase& c = GetParam();
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected);
}

// INT_MAX * 2 / 4 is 1073741823.5 and becomes INT_MAX / 2 + 1, which needs a wider intermediate; a
// zero divisor gives 0. The 96 / 72 cases are points to pixels.
INSTANTIATE_TEST_SUITE_P(Cases, MulDivTest,
                         ::testing::Values(MulDivCase{7, 7, 4, 12},      // 12.25
                                           MulDivCase{132, 13, 8, 215},  // 214.5
                                           MulDivCase{364, 13, 8, 592},  // 591.5
                                           MulDivCase{1, 13, 8, 2},      // 1.625
                                           MulDivCase{-5, 3, 2, -8},     // -7.5
                                           MulDivCase{5, -3, 2, -8},
                                           MulDivCase{-5, -3, 2, 8},
                                           MulDivCase{5, 3, -2, -8},
                                           MulDivCase{0, 13, 8, 0},
                                           MulDivCase{8, 96, 72, 11},    // 10.67
                                           MulDivCase{13, 96, 72, 17},   // 17.33
                                           MulDivCase{INT_MAX, 2, 4, INT_MAX / 2 + 1}, // no overflow
                                           MulDivCase{5, 3, 0, 0}));

class DialogFontTest : public test::WidgetTest {};

TEST_F(DialogFontTest, ShellDialogFontIsDejaVuSansAtElevenPixels)
{
    const QFont font = DialogFont("MS Shell Dlg", 8);
    // QFontInfo reports the face actually found, while family() below checks only the name that
    // was asked for.
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(font.pixelSize(), 11);
}

TEST_F(DialogFontTest, OtherFacesAreKept)
{
    EXPECT_EQ(DialogFont("Liberation Serif", 10).family(), QStringLiteral("Liberation Serif"));
    // 10 points * 96 / 72 = 13.33 rounds to 13 pixels.
    EXPECT_EQ(DialogFont("Liberation Serif", 10).pixelSize(), 13);
}

// The layouts of the program's dialogs depend on these numbers; a different font would move
// every control.
TEST_F(DialogFontTest, BaseUnitsOfTheDialogFont)
{
    const QFont font = DialogFont("MS Shell Dlg", 8);
    EXPECT_EQ(BaseUnitsOf(font), (DialogBaseUnits{7, 13}));
    // Measured letter by letter, the average lies within half a pixel of the unit.
    const QFontMetrics metrics(font);
    int total = 0;
    // Adding 32 to an ASCII capital gives its lowercase letter, so all 52 letters are measured.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        total += metrics.horizontalAdvance(QLatin1Char(letter)) + metrics.horizontalAdvance(QLatin1Char(letter + 32));
    EXPECT_NEAR(total / 52.0, BaseUnitsOf(font).x, 0.5);
    EXPECT_EQ(BaseUnitsOf(font).y, metrics.height());
}

struct RectCase {
    QRect units;
    QRect pixels;
};

class ToPixelsTest : public ::testing::TestWithParam<RectCase> {};

TEST_P(ToPixelsTest, ConvertsWithTheBaseUnits)
{
    // For example, (313, 152, 11, 96) gives 313 * 7 / 4 = 547.75, so 548; 152 * 13 / 8 = 247; 11 *
    // 7 / 4 = 19.25, so 19; and 96 * 13 / 8 = 156.
    EXPECT_EQ(ToPixels(GetParam().units, DialogBaseUnits{7, 13}), GetParam().pixels);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToPixelsTest,
                         ::testing::Values(RectCase{QRect(7, 7, 195, 132), QRect(12, 11, 341, 215)},
                                           RectCase{QRect(0, 0, 496, 364), QRect(0, 0, 868, 592)},
                                           RectCase{QRect(313, 152, 11, 96), QRect(548, 247, 19, 156)},
                                           RectCase{QRect(130, 36, 1, 58), QRect(228, 59, 2, 94)}));

TEST(ToPixelsSize, DialogSizes)
{
    EXPECT_EQ(ToPixels(QSize(496, 364), DialogBaseUnits{7, 13}), QSize(868, 592));
    // 319 * 6 / 4 = 478.5 and 97 * 12 / 8 = 145.5; both halves round up to 479 and 146.
    EXPECT_EQ(ToPixels(QSize(319, 97), DialogBaseUnits{6, 12}), QSize(479, 146));
}

} // namespace
} // namespace kelvo::platform
