/*
 * Tests CLabel by drawing red bold text on a white host and reading grabbed pixels, where ink is
 * any pixel that is not the host white. LabelTest::SetUp builds the host with a dialog font and a
 * tall, narrow label, which several tests resize; nothing is shown until a test calls
 * ShowAndExpose. Turned text is compared with a QPainter reference rotated both ways through
 * InkOverlap. Other tests cover the ellipsis, the text colour under a dialog scheme, bold and
 * size, immediate repaint, accessibility, opaque fill, and ReadableColor with ContrastRatio, which
 * shade a colour until it reaches 3:1 against its background.
 */
#include "label.h"

#include "dialog_colors.h"
#include "dialog_units.h"
#include "widget_test_support.h"

#include <QAccessible>
#include <QPainter>
#include <QTest>

#include <memory>
#include <ostream>
#include <string>

namespace kelvo::platform {
namespace {

const QColor kWhiteHost(255, 255, 255);
const QColor kRed(255, 0, 0);

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    // One count per Paint event; the filter returns false so the label still gets and handles each
    // paint.
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

class LabelTest : public test::WidgetTest {
protected:
    void SetUp() override
    {
        host = std::make_unique<QWidget>();
        // The label takes this font from its host; BoldAndSizeChangeTheInk checks that the family
        // carries over.
        host->setFont(DialogFont("MS Shell Dlg", 8));
        host->setFixedSize(200, 200);
        SetHostColor(kWhiteHost);
        label = new CLabel(host.get());
        // 19 by 156 pixels: room for turned text only.
        label->setGeometry(10, 10, 19, 156);
        label->SetTextColor(kRed);
        label->SetBold(true);
    }

    void SetHostColor(const QColor& color)
    {
        QPalette palette = host->palette();
        palette.setColor(QPalette::Window, color);
        host->setPalette(palette);
        host->setAutoFillBackground(true);
    }

    // The label's text drawn upright by QPainter in the label's font, then turned a quarter.
    QImage Reference(const QString& text, qreal degrees) const
    {
        const QFontMetrics metrics(label->font());
        // The advance plus 4 wide and the line height plus 4 tall, so the whole text fits with a
        // margin before turning.
        QImage upright(metrics.horizontalAdvance(text) + 4, metrics.height() + 4, QImage::Format_ARGB32);
        upright.fill(kWhiteHost);
        QPainter painter(&upright);
        painter.setFont(label->font());
        painter.setPen(kRed);
        painter.drawText(upright.rect(), Qt::AlignLeft | Qt::AlignTop, text);
        painter.end();
        // With y pointing down, -90 turns the text to read from bottom to top and +90 from top to
        // bottom.
        return upright.transformed(QTransform().rotate(degrees));
    }

    std::unique_ptr<QWidget> host;
    CLabel* label = nullptr;
};

// How alike two ink pictures are, each cropped to its ink: the share of matching ink pixels.
double InkOverlap(const QImage& a, const QImage& b)
{
    // Cropping both to their ink lines up their top-left corners; only the shared width and height
    // are compared after that.
    const QImage inkA = a.copy(test::InkBounds(a, kWhiteHost));
    const QImage inkB = b.copy(test::InkBounds(b, kWhiteHost));
    const int width = std::min(inkA.width(), inkB.width());
    const int height = std::min(inkA.height(), inkB.height());
    int both = 0;
    int either = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool inA = inkA.pixelColor(x, y).rgb() != kWhiteHost.rgb();
            const bool inB = inkB.pixelColor(x, y).rgb() != kWhiteHost.rgb();
            both += inA && inB ? 1 : 0;
            either += inA || inB ? 1 : 0;
        }
    }
    // Ink in both over ink in either, 0.0 when neither has any; for example 60 shared pixels out
    // of 100 give 0.6, the bar the upward match must beat.
    return either == 0 ? 0.0 : double(both) / either;
}

TEST_F(LabelTest, TurnedTextReadsUpwardsFromTheBottom)
{
    label->SetRotated(true);
    label->SetText(QStringLiteral("ТРЕВОГА"));
    test::ShowAndExpose(host.get());
    const QImage image = test::Grab(label);
    const QRect ink = test::InkBounds(image, kWhiteHost);
    // Turned text is more than three times as tall as it is wide.
    EXPECT_GT(ink.height(), 3 * ink.width());
    // Left alignment starts the text at the bottom.
    EXPECT_GT(ink.top(), image.height() / 3);
    // In the 156-pixel label the ink must start below row 52 and reach row 153 or lower.
    EXPECT_GE(ink.bottom(), image.height() - 3);

    const double upwards = InkOverlap(image, Reference(label->text(), -90));
    const double downwards = InkOverlap(image, Reference(label->text(), 90));
    EXPECT_GT(upwards, 0.6);
    // Upwards must match above 0.6 and beat downwards by more than 0.2, so text turned the wrong
    // way fails.
    EXPECT_GT(upwards, downwards + 0.2);
}

TEST_F(LabelTest, TurnedTextEndsWithAnEllipsisWhenTooLong)
{
    // Only 40 pixels tall, too short for the turned text, so its end must be cut.
    label->setGeometry(10, 10, 19, 40);
    label->SetRotated(true);
    label->SetEndEllipsis(true);
    label->SetText(QStringLiteral("ВЕНТИЛЯЦИЯ ВЕНТИЛЯЦИЯ"));
    test::ShowAndExpose(host.get());
    // Turned back upright, the ink ends in dots.
    const QImage upright = test::Grab(label).transformed(QTransform().rotate(90));
    // The last argument is half the advance of the U+2026 ellipsis in the label's font.
    EXPECT_TRUE(test::InkEndsWithDots(upright, kWhiteHost, label->fontMetrics().horizontalAdvance(QChar(0x2026)) / 2));
}

TEST_F(LabelTest, TextPixelsAreInTheLabelsColourEvenUnderADialogScheme)
{
    label->setGeometry(10, 10, 150, 20);
    label->SetText(QStringLiteral("Отключен"));
    // The scheme gives white and, as its second colour, green; the label must ignore the green and
    // keep its own red.
    ApplyDialogColors(host.get(), kWhiteHost, Qt::green);
    test::ShowAndExpose(host.get());
    const QImage image = test::Grab(label);
    bool solid = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            solid = solid || pixel == kRed;
            // Anti-aliased edges blend red into white: green and blue stay equal.
            ASSERT_EQ(pixel.green(), pixel.blue()) << x << "," << y;
            // Pure red, white and blends of the two all have red 255 with green equal to blue; any
            // green from the scheme breaks this, and at least one pixel must be pure red.
            ASSERT_EQ(pixel.red(), 255) << x << "," << y;
        }
    }
    EXPECT_TRUE(solid);
}

TEST_F(LabelTest, BoldAndSizeChangeTheInk)
{
    label->setGeometry(10, 10, 180, 30);
    label->SetText(QStringLiteral("ОТКАЗ"));
    test::ShowAndExpose(host.get());
    // SetUp already made the label bold, so the first count is bold and the second regular.
    const int bold = test::InkCount(test::Grab(label), kWhiteHost);
    label->SetBold(false);
    const int regular = test::InkCount(test::Grab(label), kWhiteHost);
    EXPECT_GT(bold, regular);
    EXPECT_EQ(label->font().family(), host->font().family());

    label->SetFontSize(13);
    // Size 13 must give a pixel size of exactly 17, and the ink must grow taller than the host
    // font's ascent.
    EXPECT_EQ(label->font().pixelSize(), 17);
    EXPECT_GT(test::InkBounds(test::Grab(label), kWhiteHost).height(),
              QFontMetrics(host->font()).ascent());
}

TEST_F(LabelTest, SetTextRepaintsAtOnceOverTheDialogBackground)
{
    label->setGeometry(10, 10, 180, 20);
    label->SetText(QStringLiteral("00 : 00 : 00"));
    test::ShowAndExpose(host.get());
    // Installed after showing, so paints from the first show are not counted.
    PaintCounter counter;
    label->installEventFilter(&counter);
    const QColor changed(30, 60, 200);
    SetHostColor(changed);
    label->SetText(QStringLiteral("00 : 00 : 01"));
    // Painted before any event loop ran.
    EXPECT_GE(counter.paints, 1);
    // No wait follows SetText; the label's last pixel in the host grab must already show the new
    // host colour behind the transparent label.
    EXPECT_EQ(test::Grab(host.get()).pixelColor(label->geometry().bottomRight()), changed);
}

TEST_F(LabelTest, TextReachesAssistiveTechnologyTurnedOrNot)
{
    label->SetRotated(true);
    label->SetText(QStringLiteral("ПРИЛОЖ."));
    // Queried with the label never shown; the name must be the text even when turned.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::StaticText);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("ПРИЛОЖ."));
}

TEST_F(LabelTest, OpaqueLabelFillsWithItsOwnColour)
{
    label->setGeometry(10, 10, 180, 20);
    label->SetTransparent(false);
    label->SetBackgroundColor(Qt::yellow);
    label->SetText(QStringLiteral("Kelvo"));
    test::ShowAndExpose(host.get());
    // The far corner lies away from the short text, so it shows the yellow fill.
    EXPECT_EQ(test::Grab(label).pixelColor(label->width() - 1, label->height() - 1), QColor(Qt::yellow));
}


// name labels the test instance through PrintTo and the naming lambda below; shown is the exact
// colour ReadableColor must return.
struct ContrastCase {
    const char* name;
    QColor color;
    QColor background;
    QColor shown;

    // Lets gtest print a case by its name instead of dumping the bytes of its fields.
    friend void PrintTo(const ContrastCase& c, std::ostream* out) { *out << c.name; }
};

// Colours of the window's labels on the default background, on a dark blue a user picks, and on
// white, black and a middle grey. An unreadable colour becomes the nearest shade of its hue that
// reaches 3:1 (each shown shade here measures between 3.01 and 3.06).
const ContrastCase kContrastCases[] = {
    {"BlueOnDefaultIsKept", QColor(0, 0, 255), QColor(235, 233, 237), QColor(0, 0, 255)},
    {"RedOnDarkBlueIsKept", QColor(255, 0, 0), QColor(32, 48, 64), QColor(255, 0, 0)},
    {"BlueOnDarkBlueTurnsLighter", QColor(0, 0, 255), QColor(32, 48, 64), QColor(0x63, 0x63, 0xFF)},
    {"GreenOnDarkBlueTurnsLighter", QColor(8, 115, 44), QColor(32, 48, 64), QColor(0x0A, 0x8A, 0x35)},
    {"BlueOnBlackTurnsLighter", QColor(0, 0, 255), QColor(0, 0, 0), QColor(0x31, 0x31, 0xFF)},
    {"AmberOnDefaultTurnsDarker", QColor(209, 155, 19), QColor(235, 233, 237), QColor(0xAD, 0x7D, 0x0F)},
    {"AmberOnWhiteTurnsDarker", QColor(209, 155, 19), QColor(255, 255, 255), QColor(0xBF, 0x8B, 0x11)},
    {"RedOnGreyTurnsDarker", QColor(255, 0, 0), QColor(119, 119, 119), QColor(0x64, 0x00, 0x00)},
};

class ReadableColorTest : public ::testing::TestWithParam<ContrastCase> {};

TEST_P(ReadableColorTest, KeepsAReadableColourAndShadesAnUnreadableOne)
{
    const ContrastCase& c = GetParam();
    // Each case checks three things: the exact colour, a ratio of at least 3.0 against the
    // background, and a hue within 1 degree of the input's.
    const QColor shown = ReadableColor(c.color, c.background);
    EXPECT_EQ(shown.toRgb(), c.shown.toRgb()) << shown.name().toStdString();
    EXPECT_GE(ContrastRatio(shown, c.background), 3.0);
    // The same hue, but for the rounding to 8-bit channels.
    EXPECT_NEAR(shown.toHsl().hslHue(), c.color.toHsl().hslHue(), 1);
}

// Each instance is named after its case, so a failure reads as, for example,
// Colours/ReadableColorTest.KeepsAReadableColourAndShadesAnUnreadableOne/BlueOnBlackTurnsLighter.
INSTANTIATE_TEST_SUITE_P(Colours, ReadableColorTest, ::testing::ValuesIn(kContrastCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The ratio as WCAG 2 states it: black on white is 21, a colour on itself 1, and the order of the
// two colours does not matter.
TEST(ContrastRatioTest, MeasuresAsWcagDoes)
{
    EXPECT_DOUBLE_EQ(ContrastRatio(Qt::black, Qt::white), 21.0);
    EXPECT_DOUBLE_EQ(ContrastRatio(Qt::white, Qt::black), 21.0);
    EXPECT_DOUBLE_EQ(ContrastRatio(QColor(0, 0, 255), QColor(0, 0, 255)), 1.0);
    // In the WCAG formula a full blue channel has linear value 1, so pure blue's luminance is just
    // its weight, 0.0722.
    EXPECT_NEAR(RelativeLuminance(QColor(0, 0, 255)), 0.0722, 1e-9);
    // Blue on (32, 48, 64) gives about 1.57, short of 3, which is why BlueOnDarkBlueTurnsLighter
    // expects a lighter shade.
    EXPECT_NEAR(ContrastRatio(QColor(0, 0, 255), QColor(32, 48, 64)), 1.57, 0.01);
}

// A label on a background its colour does not read on draws the readable shade, and says so.
TEST_F(LabelTest, DrawsAReadableShadeWhereItsColourWouldVanish)
{
    label->setGeometry(10, 10, 150, 20);
    label->SetTextColor(QColor(0, 0, 255));
    label->SetText(QStringLiteral("Отключен"));
    const QColor dark(32, 48, 64);
    ApplyDialogColors(host.get(), dark, Qt::white);
    test::ShowAndExpose(host.get());
    const QColor shown = ReadableColor(QColor(0, 0, 255), dark);
    // TextColor keeps the colour asked for, while the palette's WindowText holds the shade
    // actually drawn.
    EXPECT_EQ(label->TextColor(), QColor(0, 0, 255));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), shown);
    const QImage image = test::Grab(label);
    bool solid = false;
    // Stops at the first pixel of exactly the shaded colour.
    for (int y = 0; y < image.height() && !solid; ++y) {
        for (int x = 0; x < image.width() && !solid; ++x)
            solid = image.pixelColor(x, y) == shown;
    }
    EXPECT_TRUE(solid);
}

} // namespace
} // namespace kelvo::platform
