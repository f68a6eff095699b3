// Pictures of the main window and the about box for people to look at, saved the way the
// program's screenshot mode saves them: main-window.png and about.png (see ShotDirectory).
#include "main_window_fixture.h"

#include "about_dlg.h"
#include "screenshot_recorder.h"

#include <QFileInfo>
#include <QImageReader>

namespace kelvo::test {
namespace {

class ScreenshotTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        QFile::remove(shots.FilePath(QStringLiteral("main-window.png")));
        QFile::remove(shots.FilePath(QStringLiteral("about.png")));
        QCoreApplication::instance()->installEventFilter(&recorder);
    }

    QSize ShotSize(const QString& name) const { return QImageReader(shots.FilePath(name)).size(); }

    ShotDirectory shots;
    ScreenshotRecorder recorder{shots.Path()};
};

TEST_F(ScreenshotTest, SavesTheMainWindowAndTheAboutBoxOnceShown)
{
    Open();
    ASSERT_TRUE(WaitFor([this] { return ShotSize(QStringLiteral("main-window.png")).isValid(); }));
    EXPECT_EQ(ShotSize(QStringLiteral("main-window.png")), dialog->size());

    QSize aboutSize;
    const auto watch = WhenShown<CAboutDlg>([&](CAboutDlg* about) {
        aboutSize = about->size();
        WaitFor([this] { return ShotSize(QStringLiteral("about.png")).isValid(); });
        about->accept();
    });
    QTest::keyClick(dialog.get(), Qt::Key_F1);
    EXPECT_TRUE(aboutSize.isValid());
    EXPECT_EQ(ShotSize(QStringLiteral("about.png")), aboutSize);
}

} // namespace
} // namespace kelvo::test
