// ShowHelp starts the viewer beside the program without waiting, with the manual's path as one
// argument, and falls back to the desktop when there is no viewer.
#include "help_test_support.h"
#include "show_help.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace kelvo::test {
namespace {

// A shell script in the place of kelvo-help. The real viewer would show a window and could
// not tell the test what it was given; this one writes its argument count, its arguments and
// its working directory to "args.txt", then stays until the test creates "release". If it is
// never released it gives up after a minute and leaves "gave-up" behind.
const QByteArray kStandInViewer = R"(#!/bin/sh
here=$(dirname "$0")
{ printf '%s\n' "$#"; for a in "$@"; do printf '%s\n' "$a"; done; pwd; } > "$here/args.tmp"
mv "$here/args.tmp" "$here/args.txt"
i=0
while [ ! -e "$here/release" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done
if [ -e "$here/release" ]; then : > "$here/released"; else : > "$here/gave-up"; fi
)";

// Receives what ShowHelp hands to the desktop for file: addresses.
class FileOpener : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void Open(const QUrl &url) { urls << url; }
};

class ShowHelpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(directory.isValid());
        // Blanks, quotes and a dollar sign: a shell would split or expand them.
        programDirectory = directory.filePath(QStringLiteral("Kelvo program/bin $HOME 'q' \"w\" [x]"));
        ASSERT_TRUE(QDir().mkpath(programDirectory));
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "Open");
    }

    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        // Let a stand-in that is still waiting go.
        WriteBytes(InProgram(QStringLiteral("release")), {});
        (void)QTest::qWaitFor([this] { return Exists(QStringLiteral("released")) || !Exists(QStringLiteral("args.txt")); },
                        10000);
    }

    QString InProgram(const QString &name) const { return programDirectory + QLatin1Char('/') + name; }
    bool Exists(const QString &name) const { return QFileInfo::exists(InProgram(name)); }

    void PlaceStandInViewer()
    {
        ASSERT_TRUE(WriteBytes(InProgram(QStringLiteral("kelvo-help")), kStandInViewer));
        ASSERT_TRUE(QFile::setPermissions(InProgram(QStringLiteral("kelvo-help")),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                              QFile::ExeOther));
    }

    // What the stand-in recorded: argument count, arguments, working directory.
    QStringList Recorded()
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return Exists(QStringLiteral("args.txt")); }, 30000))
            << "the viewer was not started";
        QString text = QString::fromUtf8(ReadBytes(InProgram(QStringLiteral("args.txt"))));
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return text.split(QLatin1Char('\n'));
    }

    void ExpectViewerStillRunning()
    {
        // The stand-in cannot end before "release" exists; had ShowHelp waited for it, it
        // would only have ended by giving up.
        EXPECT_FALSE(Exists(QStringLiteral("released")));
        EXPECT_FALSE(Exists(QStringLiteral("gave-up"))) << "ShowHelp waited for the viewer";
        ASSERT_TRUE(WriteBytes(InProgram(QStringLiteral("release")), {}));
        EXPECT_TRUE(QTest::qWaitFor([this] { return Exists(QStringLiteral("released")); }, 30000));
    }

    QTemporaryDir directory;
    QString programDirectory;
    FileOpener opener;
};

TEST_F(ShowHelpTest, StartsTheViewerWithTheManualAsOneArgumentAndDoesNotWait)
{
    PlaceStandInViewer();
    ShowHelp(programDirectory);
    ExpectViewerStillRunning();

    const QStringList recorded = Recorded();
    ASSERT_EQ(recorded.size(), 3) << qPrintable(recorded.join(QLatin1Char('|')));
    EXPECT_EQ(recorded[0], QStringLiteral("1"));
    EXPECT_EQ(recorded[1], InProgram(QStringLiteral("help.html")));
    EXPECT_EQ(QFileInfo(recorded[2]).canonicalFilePath(), QFileInfo(programDirectory).canonicalFilePath());
    EXPECT_TRUE(opener.urls.isEmpty()) << "the desktop was asked as well";
}

TEST_F(ShowHelpTest, WithoutTheViewerTheDesktopOpensTheManual)
{
    ShowHelp(programDirectory);
    ASSERT_EQ(opener.urls.size(), 1);
    EXPECT_EQ(opener.urls.front(), QUrl::fromLocalFile(InProgram(QStringLiteral("help.html"))));
    EXPECT_EQ(opener.urls.front().toLocalFile(), InProgram(QStringLiteral("help.html")));
}

TEST_F(ShowHelpTest, AViewerThatCannotRunLeavesTheManualToTheDesktop)
{
    ASSERT_TRUE(WriteBytes(InProgram(QStringLiteral("kelvo-help")), kStandInViewer));
    ASSERT_TRUE(QFile::setPermissions(InProgram(QStringLiteral("kelvo-help")), QFile::ReadOwner | QFile::WriteOwner));
    ShowHelp(programDirectory);
    ASSERT_EQ(opener.urls.size(), 1);
    EXPECT_EQ(opener.urls.front(), QUrl::fromLocalFile(InProgram(QStringLiteral("help.html"))));
    EXPECT_FALSE(Exists(QStringLiteral("args.txt")));
}

TEST_F(ShowHelpTest, NoProgramDirectoryDoesNothing)
{
    ShowHelp(QString());
    EXPECT_TRUE(opener.urls.isEmpty());
}

TEST_F(ShowHelpTest, TheRunningProgramsOwnDirectoryIsUsed)
{
    // A program that calls ShowHelp() copied into the directory with blanks: its help is the
    // one beside it there, found through its own path.
    PlaceStandInViewer();
    const QString program = InProgram(QStringLiteral("Kelvo"));
    ASSERT_TRUE(QFile::copy(ShowHelpProbePath(), program));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(directory.path());
    process.start(program, {});
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    ExpectViewerStillRunning();

    const QStringList recorded = Recorded();
    ASSERT_EQ(recorded.size(), 3) << qPrintable(recorded.join(QLatin1Char('|')));
    EXPECT_EQ(recorded[0], QStringLiteral("1"));
    EXPECT_EQ(recorded[1], InProgram(QStringLiteral("help.html")));
}

} // namespace
} // namespace kelvo::test

#include "show_help_test.moc"
