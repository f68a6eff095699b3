// StartAlarmApplication: programs are started as they are, without a shell, without waiting;
// desktop entries are started as the desktop starts them; everything else goes to the desktop as
// a file: URL. Real scripts, real files, the real desktop
// route through xdg-open.
#include "alarm_actions.h"
#include "file_opener.h"
#include "media_test_support.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kelvo::test {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GuiApplicationEnvironment);

std::string Utf8(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Restores the current directory when a test that changed it ends.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const QString& path) : saved(QDir::currentPath()) { QDir::setCurrent(path); }
    ~CurrentDirectory() { QDir::setCurrent(saved); }

private:
    QString saved;
};

class AlarmApplication : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(directory.IsValid()); }

    QString Control(const QString& name) const { return directory.FilePath(QStringLiteral("control/") + name); }

    BlankDirectory directory;
};

TEST_F(AlarmApplication, ChoosesTheRouteFromTheFileAlone)
{
    const QString program = directory.FilePath(QStringLiteral("program.sh"));
    const QString document = directory.FilePath(QStringLiteral("report.txt"));
    const QString folder = directory.FilePath(QStringLiteral("folder"));
    const QString link = directory.FilePath(QStringLiteral("link to program"));
    const QString fifo = directory.FilePath(QStringLiteral("pipe"));
    const QString entry = directory.FilePath(QStringLiteral("alarm.desktop"));
    const QString executableEntry = directory.FilePath(QStringLiteral("Trusted Alarm.DESKTOP"));
    const QString entryFolder = directory.FilePath(QStringLiteral("folder.desktop"));
    ASSERT_TRUE(WriteText(program, "#!/bin/sh\n", true));
    ASSERT_TRUE(WriteText(entry, "[Desktop Entry]\n", false));
    ASSERT_TRUE(WriteText(executableEntry, "[Desktop Entry]\n", true));
    ASSERT_TRUE(QDir().mkpath(entryFolder));
    ASSERT_TRUE(WriteText(document, "text", false));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(program, link));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const CurrentDirectory inside(directory.Path());

    const struct {
        const char* name;
        QString path;
        media::OpenRoute route;
    } cases[] = {
        {"empty", QString(), media::OpenRoute::Nothing},
        {"missing", directory.FilePath(QStringLiteral("missing")), media::OpenRoute::Nothing},
        {"executable file", program, media::OpenRoute::StartProgram},
        {"link to an executable file", link, media::OpenRoute::StartProgram},
        {"bare name of an executable in the current directory", QStringLiteral("program.sh"), media::OpenRoute::StartProgram},
        {"bare name that exists only along PATH", QStringLiteral("sh"), media::OpenRoute::Nothing},
        {"document", document, media::OpenRoute::OpenDocument},
        {"bare name of a document", QStringLiteral("report.txt"), media::OpenRoute::OpenDocument},
        {"directory, executable though it is", folder, media::OpenRoute::OpenDocument},
        {"FIFO", fifo, media::OpenRoute::OpenDocument},
        {"desktop entry", entry, media::OpenRoute::StartDesktopEntry},
        {"executable desktop entry, upper-case suffix", executableEntry, media::OpenRoute::StartDesktopEntry},
        {"bare name of a desktop entry", QStringLiteral("alarm.desktop"), media::OpenRoute::StartDesktopEntry},
        {"directory named like a desktop entry", entryFolder, media::OpenRoute::OpenDocument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(media::RouteFor(Utf8(c.path)), c.route);
    }
}

// A script that writes its argument count, $0 and working directory to "started-<tag>" and then
// waits for "release" before it leaves "ended-<tag>". It gives up after a minute.
QByteArray WaitingScript(const QString& control, int tag)
{
    const QByteArray dir = ShellQuoted(control);
    const QByteArray n = QByteArray::number(tag);
    return "#!/bin/sh\n"
           "dir=" + dir + "\n"
           "{ printf '%s\\n' \"$#\"; printf '%s\\n' \"$0\"; pwd; } > \"$dir/started.tmp-" + n + "\"\n"
           "mv \"$dir/started.tmp-" + n + "\" \"$dir/started-" + n + "\"\n"
           "i=0\n"
           "while [ ! -e \"$dir/release\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
           ": > \"$dir/ended-" + n + "\"\n";
}

// Names a shell would split, expand, run or redirect; none of that may happen.
TEST_F(AlarmApplication, StartsTheProgramAsItIsWithoutWaitingForIt)
{
    ASSERT_TRUE(QDir().mkpath(Control(QString())));
    const QStringList names = {
        QStringLiteral("alarm.sh"),
        QStringLiteral("alarm programs/with blanks in the name"),
        QStringLiteral("$(touch pwned)"),
        QStringLiteral("a;touch pwned;b"),
        QStringLiteral("it's \"quoted\" `touch pwned` & | > pwned <"),
        QStringLiteral("-rf *"),
        QStringLiteral("Программы/сигнал тревоги"),
        QStringLiteral("line\nbreak"),
    };
    for (int i = 0; i < names.size(); ++i) {
        const QString path = directory.FilePath(names[i]);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(WriteText(path, WaitingScript(Control(QString()), i), true)) << names[i].toStdString();
        StartAlarmApplication(Utf8(path));
    }
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        const QString started = Control(QStringLiteral("started-%1").arg(i));
        ASSERT_TRUE(WaitUntil([&] { return Exists(started); }));
        // Each call returned while its program still waits for the release that only comes below.
        EXPECT_FALSE(Exists(Control(QStringLiteral("ended-%1").arg(i))));
        const QByteArray expected = "0\n" + QFile::encodeName(directory.FilePath(names[i])) + "\n" +
                                    QFile::encodeName(QDir::currentPath()) + "\n";
        EXPECT_EQ(ReadText(started).toStdString(), expected.toStdString());
    }
    ASSERT_TRUE(WriteText(Control(QStringLiteral("release")), "", false));
    for (int i = 0; i < names.size(); ++i)
        EXPECT_TRUE(WaitUntil([&] { return Exists(Control(QStringLiteral("ended-%1").arg(i))); }));
    EXPECT_FALSE(Exists(directory.FilePath(QStringLiteral("pwned"))));
    EXPECT_FALSE(Exists(QDir::current().filePath(QStringLiteral("pwned"))));
}

// A bare name is looked up along PATH, as the platform starts a program by its name ("notify-send",
// a script of the user's); a name that PATH has no program for is a file in the current directory.
TEST_F(AlarmApplication, StartsABareNameFromPathElseFromTheCurrentDirectory)
{
    ASSERT_TRUE(QDir().mkpath(Control(QString())));
    const QString pathDirectory = directory.FilePath(QStringLiteral("on path"));
    ASSERT_TRUE(QDir().mkpath(pathDirectory));
    const QString here = directory.FilePath(QStringLiteral("alarm-here"));
    const QString onPath = pathDirectory + QStringLiteral("/alarm-on-path");
    const QString bothHere = directory.FilePath(QStringLiteral("alarm-both"));
    const QString bothOnPath = pathDirectory + QStringLiteral("/alarm-both");
    const QString notRunnableOnPath = pathDirectory + QStringLiteral("/alarm-not-runnable");
    const QString notRunnableHere = directory.FilePath(QStringLiteral("alarm-not-runnable"));
    ASSERT_TRUE(WriteText(here, WaitingScript(Control(QString()), 1), true));
    ASSERT_TRUE(WriteText(onPath, WaitingScript(Control(QString()), 2), true));
    ASSERT_TRUE(WriteText(bothHere, WaitingScript(Control(QString()), 3), true));
    ASSERT_TRUE(WriteText(bothOnPath, WaitingScript(Control(QString()), 4), true));
    ASSERT_TRUE(WriteText(notRunnableOnPath, WaitingScript(Control(QString()), 5), false));
    ASSERT_TRUE(WriteText(notRunnableHere, WaitingScript(Control(QString()), 6), true));
    const QByteArray savedPath = qgetenv("PATH");
    // A missing directory is passed over, and the empty entry at the end is the current directory,
    // as the platform reads PATH.
    qputenv("PATH", "/nonexistent-kelvo:" + QFile::encodeName(pathDirectory) + ":" + savedPath + ":");
    {
        const CurrentDirectory inside(directory.Path());
        StartAlarmApplication("alarm-on-path");
        StartAlarmApplication("alarm-here");
        StartAlarmApplication("alarm-both");
        StartAlarmApplication("alarm-not-runnable");
        ASSERT_TRUE(WaitForMediaQueue(directory));
        for (int tag : {1, 2, 4, 6})
            EXPECT_TRUE(WaitUntil([&] { return Exists(Control(QStringLiteral("started-%1").arg(tag))); })) << tag;
    }
    ASSERT_TRUE(WriteText(Control(QStringLiteral("release")), "", false));
    for (int tag : {1, 2, 4, 6})
        EXPECT_TRUE(WaitUntil([&] { return Exists(Control(QStringLiteral("ended-%1").arg(tag))); })) << tag;
    qputenv("PATH", savedPath);
    EXPECT_FALSE(Exists(Control(QStringLiteral("started-3"))));
    EXPECT_FALSE(Exists(Control(QStringLiteral("started-5"))));
    const std::pair<int, QString> programs[] = {{1, here}, {2, onPath}, {4, bothOnPath}, {6, notRunnableHere}};
    for (const auto& [tag, program] : programs) {
        EXPECT_EQ(ReadText(Control(QStringLiteral("started-%1").arg(tag))).split('\n').value(1),
                  QFile::encodeName(program))
            << tag;
    }
}

// Receives what the program hands to the desktop.
class DesktopStandIn : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void Open(const QUrl& url) { urls << url; }
};

// Qt hands file: URLs to a handler registered for "file" before the platform sees them; the
// handler stands in for the desktop here to see every URL, in order. The real desktop route is
// desktop_open_test's.
TEST_F(AlarmApplication, HandsEverythingButProgramsToTheDesktopAsFileUrls)
{
    const QString document = directory.FilePath(QStringLiteral("report 1 #2?.txt"));
    const QString folder = directory.FilePath(QStringLiteral("a folder"));
    const QString notRunnable = directory.FilePath(QStringLiteral("marked executable.txt"));
    const QString relative = QStringLiteral("notes $(x).txt");
    const QString last = directory.FilePath(QStringLiteral("last.txt"));
    ASSERT_TRUE(WriteText(document, "text", false));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(WriteText(notRunnable, "no interpreter line", true));
    ASSERT_TRUE(WriteText(directory.FilePath(relative), "text", false));
    ASSERT_TRUE(WriteText(last, "text", false));

    DesktopStandIn desktop;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "Open");
    {
        const CurrentDirectory inside(directory.Path());
        StartAlarmApplication("");
        StartAlarmApplication(Utf8(document));
        StartAlarmApplication(Utf8(directory.FilePath(QStringLiteral("missing.txt"))));
        StartAlarmApplication(Utf8(folder));
        StartAlarmApplication(Utf8(notRunnable));
        StartAlarmApplication(Utf8(relative));
        StartAlarmApplication(Utf8(last));
        EXPECT_TRUE(WaitUntil([&] { return desktop.urls.contains(QUrl::fromLocalFile(last)); }));
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    const QList<QUrl> expected = {QUrl::fromLocalFile(document), QUrl::fromLocalFile(folder),
                                  QUrl::fromLocalFile(notRunnable), QUrl::fromLocalFile(directory.FilePath(relative)),
                                  QUrl::fromLocalFile(last)};
    EXPECT_EQ(desktop.urls, expected);
}

// A desktop entry chosen as the alarm application is started as the desktop starts it: its Exec
// line runs, with its quoted argument whole, and nothing goes to the desktop as a document (which
// would show the entry's text in an editor).
TEST_F(AlarmApplication, StartsADesktopEntryAndDoesNotOpenIt)
{
    // The directory's path has a blank: the Exec line quotes the mark as a desktop entry quotes.
    const QString mark = directory.FilePath(QStringLiteral("started by the entry"));
    const QString entry = directory.FilePath(QStringLiteral("alarm entry.desktop"));
    const QString notAnApplication = directory.FilePath(QStringLiteral("link.desktop"));
    const QString last = directory.FilePath(QStringLiteral("last.txt"));
    ASSERT_TRUE(WriteText(entry,
                          "[Desktop Entry]\nType=Application\nName=Kelvo alarm\nExec=touch \"" + QFile::encodeName(mark) +
                              "\"\n",
                          false));
    ASSERT_TRUE(WriteText(notAnApplication, "[Desktop Entry]\nType=Link\nName=Manual\nURL=file:///\n", false));
    ASSERT_TRUE(WriteText(last, "text", false));

    DesktopStandIn desktop;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "Open");
    StartAlarmApplication(Utf8(entry));
    StartAlarmApplication(Utf8(notAnApplication));
    StartAlarmApplication(Utf8(last));
    EXPECT_TRUE(WaitUntil([&] { return Exists(mark); })) << "the entry's Exec line did not run";
    EXPECT_TRUE(WaitUntil([&] { return desktop.urls.contains(QUrl::fromLocalFile(last)); }));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(desktop.urls, QList<QUrl>{QUrl::fromLocalFile(last)});
}

} // namespace
} // namespace kelvo::test

#include "alarm_application_test.moc"
