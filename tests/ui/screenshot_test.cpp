// Pictures of the main window and the about box for people to look at, saved the way the
// program's screenshot mode saves them: /tmp/kelvo-shots/main-window.png and about.png.
#include "main_window_fixture.h"

#include "about_dlg.h"
#include "screenshot_recorder.h"

#include <QFileInfo>
#include <QImageReader>

namespace kelvo::test {
namespace {

const QString kShotDirectory = QStringLiteral("/tmp/kelvo-shots");

class ScreenshotTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        QFile::remove(kShotDirectory + QStringLiteral("/main-window.png"));
        QFile::remove(kShotDirectory + QStringLiteral("/about.png"));
        QCoreApplication::instance()->installEventFilter(&recorder);
    }

    ScreenshotRecorder recorder{kShotDirectory};
};

QSize ShotSize(const QString& name)
{
    return QImageReader(kShotDirectory + QLatin1Char('/') + name).size();
}

TEST_F(ScreenshotTest, SavesTheMainWindowAndTheAboutBoxOnceShown)
{
    Open();
    ASSERT_TRUE(WaitFor([] { return ShotSize(QStringLiteral("main-window.png")).isValid(); }));
    EXPECT_EQ(ShotSize(QStringLiteral("main-window.png")), dialog->size());

    QSize aboutSize;
    const auto watch = WhenShown<CAboutDlg>([&](CAboutDlg* about) {
        aboutSize = about->size();
        WaitFor([] { return ShotSize(QStringLiteral("about.png")).isValid(); });
        about->accept();
    });
    QTest::keyClick(dialog.get(), Qt::Key_F1);
    EXPECT_TRUE(aboutSize.isValid());
    EXPECT_EQ(ShotSize(QStringLiteral("about.png")), aboutSize);
}

} // namespace
} // namespace kelvo::test
