// The about box: its colours, its title, the help, and the ways it closes.
#include "about_dlg.h"

#include "about_dialog_ids.h"
#include "color_ref.h"
#include "dialog_builder.h"
#include "dialog_units.h"
#include "label.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QFile>
#include <QTest>
#include <QTextStream>
#include <QWindow>

#include <gtest/gtest.h>

namespace kelvo::test {
namespace {

using namespace about_dlg;

constexpr std::uint32_t kDarkTeal = 0x00605020;  // red 32, green 80, blue 96
constexpr std::uint32_t kPaleYellow = 0x00C0FFFF; // red 255, green 255, blue 192

// A program directory whose help viewer is a script that writes down what it was asked to show.
class HelpDirectory {
public:
    // The script writes its arguments, one per line, to a temporary file and only then renames it.
    // So viewer-started appears only when whole, and Started never reads half a file.
    HelpDirectory()
    {
        QFile viewer(directory.filePath(QStringLiteral("kelvo-help")));
        EXPECT_TRUE(viewer.open(QIODevice::WriteOnly));
        viewer.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/viewer-started.tmp\"\n"
                     "mv \"$(dirname \"$0\")/viewer-started.tmp\" \"$(dirname \"$0\")/viewer-started\"\n");
        viewer.close();
        // Only the owner may read, write and run it. Without the execute bit the viewer could not
        // be started.
        viewer.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString Path() const { return directory.path(); }

    // What the viewer was started with, once it has been started.
    QString Started() const
    {
        QFile started(directory.filePath(QStringLiteral("viewer-started")));
        if (!started.open(QIODevice::ReadOnly))
            return {};
        // Empty until the script has renamed its file, so an empty string means the viewer has not
        // been started yet.
        return QString::fromUtf8(started.readAll()).trimmed();
    }

private:
    // The space in the path matters. A viewer that got the path split at the space would write it
    // on two lines, and the comparisons in the help tests would fail.
    QTemporaryDir directory{QDir::tempPath() + QStringLiteral("/kelvo about XXXXXX")};
};

class AboutBoxTest : public ::testing::Test {
protected:
    // The settings and the help directory are set before show(). The record is a fixture member
    // that outlives the box.
    void Open()
    {
        about.settings = &record;
        about.helpDirectory = help.Path();
        about.show();
        // Waiting for exposure means grabs, clicks and key presses reach a window that is really
        // shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    }

    // Declared before the box, so these are destroyed after it. The settings pointer and the help
    // directory stay valid for the box's whole life.
    SettingsRecord record = DefaultSettingsRecord();
    HelpDirectory help;
    CAboutDlg about;
};

TEST_F(AboutBoxTest, ShowsTheDeviceAndTheVersion)
{
    Open();
    EXPECT_EQ(about.windowTitle(), QStringLiteral("О программе Kelvo"));
    EXPECT_EQ(about.titleLabel->text(), QStringLiteral("Цифровое Температурное Реле\nKelvo"));
    EXPECT_TRUE(about.titleLabel->font().bold());
    // 13 points converted for this screen, so the check does not depend on its resolution.
    EXPECT_EQ(about.titleLabel->font().pixelSize(), platform::PointsToPixels(13));
    QStringList texts;
    for (QLabel* label : about.findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Программа управления и контроля состояния Kelvo")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Kelvo Версия 2.0")));
}

// The title keeps its own blue wherever blue reads; on this dark teal blue would all but vanish
// (1.03:1), so the title is drawn in the lighter blue that reaches 3:1, never in the text colour.
TEST_F(AboutBoxTest, DrawnInTheSettingsColoursWithTheTitleInItsOwnBlue)
{
    record.backColor = kDarkTeal;
    record.textColor = kPaleYellow;
    Open();
    // A pixel near the corner is taken as the background.
    const QImage picture = about.grab().toImage();
    EXPECT_EQ(picture.pixelColor(2, 2), platform::FromColorRef(kDarkTeal));

    // Counts exact matches only. Anti-aliased edges blend into other colours, so only the solid
    // parts of glyphs count, hence thresholds such as more than 20 pixels rather than exact
    // numbers.
    const auto count = [](const QImage& image, const QColor& colour) {
        int found = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                found += image.pixelColor(x, y) == colour ? 1 : 0;
        }
        return found;
    };
    const QImage title = about.titleLabel->grab().toImage();
    // This is the colour the label actually paints with. TextColor keeps the requested pure blue,
    // and the two differ on this background.
    const QColor blue = about.titleLabel->palette().color(QPalette::WindowText);
    EXPECT_EQ(about.titleLabel->TextColor(), QColor(0, 0, 255));
    EXPECT_EQ(blue.toHsl().hslHue(), 240);
    EXPECT_GE(platform::ContrastRatio(blue, platform::FromColorRef(kDarkTeal)), 3.0);
    EXPECT_GT(count(title, blue), 20);
    // Not one pale-yellow pixel in the title shows that the title never falls back to the text
    // colour.
    EXPECT_EQ(count(title, platform::FromColorRef(kPaleYellow)), 0);
    EXPECT_GT(count(picture, platform::FromColorRef(kPaleYellow)), 20); // the other texts
}

TEST_F(AboutBoxTest, HelpButtonStartsTheViewerOnTheManualBesideTheProgram)
{
    Open();
    QTest::mouseClick(platform::Control<QAbstractButton>(&about, kHelpButton), Qt::LeftButton);
    // The viewer runs as a separate process, so its file appears later; the wait ends once it
    // exists.
    ASSERT_TRUE(WaitFor([&] { return !help.Started().isEmpty(); }));
    EXPECT_EQ(help.Started(), help.Path() + QStringLiteral("/help.html"));
    EXPECT_TRUE(about.isVisible());
}

TEST_F(AboutBoxTest, F1StartsTheViewerAndLeavesTheBoxOpen)
{
    Open();
    QTest::keyClick(&about, Qt::Key_F1);
    ASSERT_TRUE(WaitFor([&] { return !help.Started().isEmpty(); }));
    EXPECT_EQ(help.Started(), help.Path() + QStringLiteral("/help.html"));
    EXPECT_TRUE(about.isVisible());
}

using CloseWay = NamedAction<CAboutDlg>;

// Each way of closing is one parameter, and CaseName names the test instance after it.
class AboutCloseTest : public AboutBoxTest, public ::testing::WithParamInterface<CloseWay> {};

TEST_P(AboutCloseTest, ClosesTheBoxAndReleasesItsBrush)
{
    Open();
    // The brush is set while the box is open, and closing must drop it back to NoBrush.
    EXPECT_NE(about.backBrush.style(), Qt::NoBrush);
    GetParam().run(&about);
    ASSERT_TRUE(WaitFor([&] { return !about.isVisible(); }));
    EXPECT_EQ(about.backBrush.style(), Qt::NoBrush);
    // No way of closing may start the help viewer, unlike the Help button and F1.
    EXPECT_TRUE(help.Started().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AboutCloseTest,
    ::testing::Values(CloseWay{"OkButton",
                               [](CAboutDlg* box) {
                                   QTest::mouseClick(platform::Control<QAbstractButton>(box, kOkButton),
                                                     Qt::LeftButton);
                               }},
                      CloseWay{"Enter", [](CAboutDlg* box) { QTest::keyClick(box, Qt::Key_Return); }},
                      CloseWay{"Escape", [](CAboutDlg* box) { QTest::keyClick(box, Qt::Key_Escape); }},
                      CloseWay{"CloseBox", [](CAboutDlg* box) { box->windowHandle()->close(); }}),
    CaseName<CloseWay>);

} // namespace
} // namespace kelvo::test
