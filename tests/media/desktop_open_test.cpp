// The desktop route as it runs on a desktop: a document given to StartAlarmApplication goes
// through QDesktopServices to xdg-open, which finds the program for the file's type in
// mimeapps.list and runs its .desktop entry. The offscreen platform has no desktop services, so
// this test runs on a display of its own (Xvfb) with the X11 platform, and a desktop session of
// its own: XDG directories with the association, and a viewer script that records what it got.
#include "alarm_actions.h"
#include "media_test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace kelvo::test {
namespace {

constexpr int kStartLimitMs = 20000;

int argc = 1;
char programName[] = "kelvo_desktop_open_test";
char* argv[] = {programName, nullptr};

// Xvfb on a free display, the X11 platform on it, and the session's XDG directories, all made
// before the application object so that everything the program starts inherits them.
class DesktopSession : public ::testing::Environment {
public:
    void SetUp() override
    {
        for (const char* program : {"Xvfb", "xdg-open"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                failure += QStringLiteral("%1 is not installed. ").arg(QString::fromLatin1(program));
        }
        if (failure.isEmpty() && StartDisplay()) {
            qputenv("DISPLAY", display.toLocal8Bit());
            qputenv("QT_QPA_PLATFORM", "xcb");
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        // A session of no known desktop: xdg-open takes its generic route, and nothing of the
        // machine's own associations or browser takes part.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY", "BROWSER"})
            qunsetenv(name);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(session.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(session.filePath(QStringLiteral("data"))));
        application = new QGuiApplication(argc, argv);
    }

    void TearDown() override
    {
        delete application;
        if (xvfb.state() != QProcess::NotRunning) {
            xvfb.terminate();
            xvfb.waitForFinished(kStartLimitMs);
        }
    }

    static inline QString failure;
    static inline QTemporaryDir session;

private:
    bool StartDisplay()
    {
        // -displayfd 1: Xvfb picks a free display and writes its number to standard output.
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                            QStringLiteral("640x480x24")});
        const QDeadlineTimer deadline(kStartLimitMs);
        QByteArray out;
        while (!out.contains('\n') && !deadline.hasExpired() && xvfb.state() != QProcess::NotRunning) {
            xvfb.waitForReadyRead(100);
            out += xvfb.readAllStandardOutput();
        }
        if (!out.contains('\n')) {
            failure = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(xvfb.readAllStandardError());
            return false;
        }
        display = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
        return true;
    }

    QProcess xvfb;
    QString display;
    QGuiApplication* application = nullptr;
};

const auto* const kSession = ::testing::AddGlobalTestEnvironment(new DesktopSession);

TEST(DesktopOpen, OpensADocumentWithTheDesktopsProgramForIt)
{
    if (!DesktopSession::failure.isEmpty())
        GTEST_SKIP() << DesktopSession::failure.toStdString();
    const QTemporaryDir& session = DesktopSession::session;
    ASSERT_TRUE(session.isValid());
    // The viewer's path goes into an Exec line, which xdg-open splits at blanks: the session
    // directory has none. The document's path has blanks; xdg-open keeps it whole.
    const QString viewer = session.filePath(QStringLiteral("viewer.sh"));
    const QString opened = session.filePath(QStringLiteral("opened.txt"));
    ASSERT_TRUE(WriteText(viewer,
                          "#!/bin/sh\n{ printf '%s\\n' \"$#\"; printf '%s\\n' \"$@\"; } > " +
                              ShellQuoted(opened + QStringLiteral(".tmp")) + " && mv " +
                              ShellQuoted(opened + QStringLiteral(".tmp")) + " " + ShellQuoted(opened) + "\n",
                          true));
    ASSERT_TRUE(QDir().mkpath(session.filePath(QStringLiteral("config"))));
    ASSERT_TRUE(QDir().mkpath(session.filePath(QStringLiteral("data/applications"))));
    ASSERT_TRUE(WriteText(session.filePath(QStringLiteral("config/mimeapps.list")),
                          "[Default Applications]\ntext/plain=kelvo-test-viewer.desktop\n", false));
    ASSERT_TRUE(WriteText(session.filePath(QStringLiteral("data/applications/kelvo-test-viewer.desktop")),
                          "[Desktop Entry]\nType=Application\nName=Kelvo test viewer\nExec=" + QFile::encodeName(viewer) +
                              " %f\n",
                          false));
    BlankDirectory directory;
    ASSERT_TRUE(directory.IsValid());
    const QString document = directory.FilePath(QStringLiteral("alarm report/report 1.txt"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(document).path()));
    ASSERT_TRUE(WriteText(document, "the relay tripped\n", false));

    StartAlarmApplication(QFile::encodeName(document).toStdString());

    ASSERT_TRUE(WaitUntil([&] { return Exists(opened); })) << "the desktop's program for text/plain was not run";
    EXPECT_EQ(ReadText(opened).toStdString(), "1\n" + QFile::encodeName(document).toStdString() + "\n");
}

} // namespace
} // namespace kelvo::test
