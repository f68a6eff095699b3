// The main window's coloured labels against the background the settings choose: each keeps its
// own colour where it reads, and turns lighter or darker where it would all but vanish. Pictures
// of both colour schemes are left for people to look at (see ShotDirectory).
#include "main_window_fixture.h"

#include "color_ref.h"
#include "label.h"
#include "main_dialog_ids.h"

#include <QImage>

namespace kelvo::test {
namespace {

using platform::CLabel;

constexpr std::uint32_t kDarkBlue = 0x00403020; // 0x00BBGGRR: red 32, green 48, blue 64
constexpr std::uint32_t kWhite = 0x00FFFFFF;
const QColor kLabelBlue(0, 0, 255);

// The blue labels: the connection state, speed and duration, the clock, and the sound and
// application column headings.
constexpr int kBlueLabels[] = {1081, 1080, 1079, 1084, 1067, 1068};

bool PaintsIn(CLabel* label, const QColor& colour)
{
    const QImage image = label->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour)
                return true;
        }
    }
    return false;
}

class LabelContrastTest : public MainWindowTest {
protected:
    void Apply(std::uint32_t back, std::uint32_t text)
    {
        SettingsDialogRecord().backColor = back;
        SettingsDialogRecord().textColor = text;
        dialog->ApplySettings();
    }

    QColor Background() const { return dialog->palette().color(QPalette::Window); }
};

TEST_F(LabelContrastTest, BlueLabelsStayBlueOnTheDefaultAndTurnLighterOnDarkBlue)
{
    Open(DefaultSettingsRecord());
    ShotDirectory shots;
    for (const int id : kBlueLabels) {
        CLabel* label = ControlOf<CLabel>(id);
        ASSERT_NE(label, nullptr) << id;
        EXPECT_EQ(label->palette().color(QPalette::WindowText), kLabelBlue) << id;
        EXPECT_TRUE(PaintsIn(label, kLabelBlue)) << id;
    }
    EXPECT_TRUE(dialog->grab().save(shots.FilePath(QStringLiteral("main-window-default.png"))));

    Apply(kDarkBlue, kWhite);
    ASSERT_EQ(Background(), platform::FromColorRef(kDarkBlue));
    for (const int id : kBlueLabels) {
        CLabel* label = ControlOf<CLabel>(id);
        const QColor shown = label->palette().color(QPalette::WindowText);
        EXPECT_EQ(label->TextColor(), kLabelBlue) << id;
        EXPECT_GE(platform::ContrastRatio(shown, Background()), 3.0) << id;
        // A lighter blue, not another colour.
        EXPECT_EQ(shown.toHsl().hslHue(), 240) << id;
        EXPECT_GT(shown.toHsl().lightness(), kLabelBlue.toHsl().lightness()) << id;
        EXPECT_TRUE(PaintsIn(label, shown)) << id;
    }
    EXPECT_TRUE(dialog->grab().save(shots.FilePath(QStringLiteral("main-window-dark.png"))));

    // Back on the default background the labels take their own colour again.
    Apply(kDefaultBackColor, kDefaultTextColor);
    for (const int id : kBlueLabels)
        EXPECT_EQ(ControlOf<CLabel>(id)->palette().color(QPalette::WindowText), kLabelBlue) << id;
}

// Every coloured label reads on the dark background, whatever its own colour.
TEST_F(LabelContrastTest, EveryKitLabelReadsOnADarkBackground)
{
    SettingsRecord record = DefaultSettingsRecord();
    record.backColor = kDarkBlue;
    record.textColor = kWhite;
    Open(record);
    const QList<CLabel*> labels = dialog->findChildren<CLabel*>();
    EXPECT_EQ(labels.size(), 10);
    for (CLabel* label : labels) {
        const QColor shown = label->palette().color(QPalette::WindowText);
        EXPECT_GE(platform::ContrastRatio(shown, Background()), 3.0) << label->text().toStdString();
    }
}

} // namespace
} // namespace kelvo::test
