// The real kelvo-help program, started as ShowHelp starts it, on a display-less platform.
#include "help_test_support.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kelvo::test {
namespace {

// Lines the offscreen platform itself prints for any window with size limits; they say
// nothing about the viewer.
bool IsPlatformChatter(const QString &line)
{
    return line.trimmed().isEmpty() || line.contains(QStringLiteral("does not support propagateSizeHints"));
}

QStringList ViewerComplaints(const QByteArray &stderrBytes)
{
    QStringList complaints;
    for (const QString &line : QString::fromUtf8(stderrBytes).split(QLatin1Char('\n'))) {
        if (!IsPlatformChatter(line))
            complaints << line;
    }
    return complaints;
}

class ViewerProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(directory.isValid());
        ASSERT_TRUE(runtime.isValid());
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        folder = directory.filePath(QStringLiteral("Kelvo с пробелами/справка 1"));
        ASSERT_TRUE(QDir().mkpath(folder));
        manualPath = folder + QStringLiteral("/help.html");
        ASSERT_TRUE(QFile::copy(ManualBuildCopyPath(), manualPath));
        viewer.setProcessEnvironment(OffscreenEnvironment(runtime.path()));
        viewer.setProgram(ViewerPath());
    }

    void TearDown() override
    {
        if (viewer.state() != QProcess::NotRunning) {
            viewer.kill();
            viewer.waitForFinished(10000);
        }
    }

    // The viewer is up and stays up: it neither ends nor complains within a few seconds.
    void ExpectStaysUp()
    {
        viewer.start();
        ASSERT_TRUE(viewer.waitForStarted(10000)) << qPrintable(viewer.errorString());
        EXPECT_FALSE(viewer.waitForFinished(3000))
            << "viewer ended, exit code " << viewer.exitCode() << ": " << viewer.readAllStandardError().constData();
        EXPECT_EQ(viewer.state(), QProcess::Running);
        const QStringList complaints = ViewerComplaints(viewer.readAllStandardError());
        EXPECT_TRUE(complaints.isEmpty()) << qPrintable(complaints.join(QLatin1Char('\n')));

        viewer.terminate();
        EXPECT_TRUE(viewer.waitForFinished(10000));
    }

    QTemporaryDir directory;
    QTemporaryDir runtime;
    QString folder;
    QString manualPath;
    QProcess viewer;
};

TEST_F(ViewerProcessTest, ShowsTheManualFromAFolderWithBlanksAndStaysOpen)
{
    viewer.setArguments({manualPath});
    ExpectStaysUp();
}

TEST_F(ViewerProcessTest, MissingManualKeepsTheWindowOpenWithoutCrashing)
{
    viewer.setArguments({folder + QStringLiteral("/нет такого файла.html")});
    ExpectStaysUp();
}

TEST_F(ViewerProcessTest, NoArgumentKeepsTheWindowOpenWithoutCrashing)
{
    viewer.setArguments({});
    ExpectStaysUp();
}

// Pictures of the viewer on a 1280 x 800 screen, kept in $KELVO_SHOT_DIR for people to look at.
class ViewerScreenshotTest : public ViewerProcessTest {
protected:
    void SetUp() override
    {
        ViewerProcessTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(ShotDirectory()));
        const QString screenFile = runtime.filePath(QStringLiteral("screen.json"));
        ASSERT_TRUE(WriteBytes(screenFile, R"({"screens":[{"name":"shot","x":0,"y":0,"width":1280,"height":800,)"
                                           R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})"));
        screenPlatform = QStringLiteral("offscreen:configfile=") + screenFile;
    }

    // KELVO_SHOT_DIR when set, for a person to look at; else a directory of the test's own.
    QString ShotDirectory() const
    {
        const QString chosen = qEnvironmentVariable("KELVO_SHOT_DIR");
        return chosen.isEmpty() ? shotFiles.path() : chosen;
    }
    QTemporaryDir shotFiles;

    // Runs the viewer until it has grabbed its own window, and loads the picture.
    QImage Shot(const QString &name, const QString &file, const QString &anchor)
    {
        const QString shotPath = ShotDirectory() + QStringLiteral("/help-") + name + QStringLiteral(".png");
        QFile::remove(shotPath);
        QProcessEnvironment environment = OffscreenEnvironment(runtime.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), screenPlatform);
        environment.insert(QStringLiteral("KELVO_HELP_SCREENSHOT"), shotPath);
        if (!anchor.isEmpty())
            environment.insert(QStringLiteral("KELVO_HELP_ANCHOR"), anchor);
        viewer.setProcessEnvironment(environment);
        viewer.setArguments({file});
        viewer.start();
        EXPECT_TRUE(viewer.waitForFinished(60000));
        EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(viewer.exitCode(), 0) << viewer.readAllStandardError().constData();
        return QImage(shotPath);
    }

    QString screenPlatform;
};

// A picture with text in it: many dark pixels, many light ones.
bool LooksLikeAPageOfText(const QImage &image)
{
    int dark = 0;
    int light = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const int grey = qGray(image.pixel(x, y));
            if (grey < 100)
                ++dark;
            else if (grey > 200)
                ++light;
        }
    }
    return dark > 2000 && light > 50000;
}

TEST_F(ViewerScreenshotTest, OpensMaximisedOnTheManualsPlaces)
{
    const QStringList places = {QString(), QStringLiteral("group-link"), QStringLiteral("group-alarms"),
                                QStringLiteral("settings"), QStringLiteral("messages"),
                                QStringLiteral("simulator")};
    QList<QImage> shots;
    for (const QString &place : places) {
        const QImage shot = Shot(place.isEmpty() ? QStringLiteral("top") : place, manualPath, place);
        ASSERT_FALSE(shot.isNull()) << "no picture for " << qPrintable(place);
        // Maximised on the 1280 x 800 screen, less whatever frame the platform keeps.
        EXPECT_GE(shot.width(), 1200);
        EXPECT_GE(shot.height(), 740);
        EXPECT_TRUE(LooksLikeAPageOfText(shot)) << qPrintable(place);
        for (const QImage &other : shots)
            EXPECT_NE(shot, other) << "the view of " << qPrintable(place) << " repeats another place";
        shots << shot;
    }
}

TEST_F(ViewerScreenshotTest, MissingManualShowsItsMessage)
{
    const QImage shot = Shot(QStringLiteral("missing"), folder + QStringLiteral("/нет такого файла.html"), QString());
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 1200);
}

} // namespace
} // namespace kelvo::test
