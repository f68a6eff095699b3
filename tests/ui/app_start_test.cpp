// Starting the program: one copy per login unless "-copy" asks for another, and the program's
// own start without its library. Real copies of Kelvo run as child processes; a start whose box
// must be answered runs in the test process, where the box can be clicked.
#include "kelvo_app.h"

#include "dialog_builder.h"
#include "icon_button.h"
#include "main_dialog_ids.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kelvo::test {
namespace {

// The exact refusal text that ExpectRefused requires of the single box.
const QString kSecondCopyText = QStringLiteral("Обнаружен запуск второй копии. Запуск невозможен.");

// A copy of the program in a directory of its own, so that its settings file lands there, with or
// without the link library and the media module beside it. It saves pictures of its windows into
// shots/.
class ProgramCopy {
public:
    // Copies Kelvo from the build directory into a temporary directory. The flags can leave out
    // the link library or the media module. A failed copy is reported, and the test goes on, so
    // its later waits fail too.
    explicit ProgramCopy(bool withLibrary = true, bool withMediaModule = true)
    {
        const QDir binaries(BinaryDirectory());
        EXPECT_TRUE(QFile::copy(binaries.filePath(QStringLiteral("Kelvo")), directory.filePath(QStringLiteral("Kelvo"))));
        if (withLibrary) {
            EXPECT_TRUE(QFile::copy(binaries.filePath(QStringLiteral("libKelvoLink.so")),
                                    directory.filePath(QStringLiteral("libKelvoLink.so"))));
        }
        if (withMediaModule) {
            EXPECT_TRUE(QFile::copy(binaries.filePath(QStringLiteral("libKelvoMedia.so")),
                                    directory.filePath(QStringLiteral("libKelvoMedia.so"))));
        }
    }

    // A copy still running at the end is terminated and waited for, so no Kelvo process outlives
    // its test and holds its lock into the next.
    ~ProgramCopy()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished();
        }
    }

    void Start(const QStringList& arguments = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Offscreen lets the copies run without a display. KELVO_SCREENSHOT_DIR, set to the shots/
        // directory, is where they save the pictures of their windows.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("KELVO_SCREENSHOT_DIR"), Shot(QString()));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(directory.path());
        process.start(directory.filePath(QStringLiteral("Kelvo")), arguments);
        ASSERT_TRUE(process.waitForStarted());
    }

    bool HasShot(const QString& name) const { return QFileInfo::exists(Shot(name)); }
    bool WaitForShot(const QString& name) const
    {
        // Stops waiting as soon as the process has ended, so a copy that exits early fails at once
        // rather than after the whole wait. The final HasShot decides.
        return WaitFor([&] { return HasShot(name) || process.state() == QProcess::NotRunning; }) && HasShot(name);
    }

    // Ends the copy as a dying process ends: its lock goes with it.
    void Kill()
    {
        // On Unix kill sends SIGKILL, so the copy gets no chance to clean up after itself.
        process.kill();
        process.waitForFinished();
    }

    bool Running() const { return process.state() == QProcess::Running; }

    // The files the running copy has mapped, as /proc names them.
    QString Mapped() const
    {
        // Reads /proc/<pid>/maps of the child. The result is empty if that cannot be opened, for
        // example once the copy has ended.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
        return maps.open(QIODevice::ReadOnly) ? QString::fromUtf8(maps.readAll()) : QString();
    }

private:
    QString Shot(const QString& name) const { return directory.filePath(QStringLiteral("shots/") + name); }

    QTemporaryDir directory;
    QProcess process;
};

const QString kMainWindowShot = QStringLiteral("main-window.png");
const QString kFirstBoxShot = QStringLiteral("message-box-1.png");

// Counts every main window that is shown in the test process.
class MainWindowShows : public QObject {
public:
    // The filter sits on the application object, so it sees the events of every object in the
    // process.
    MainWindowShows() { QCoreApplication::instance()->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<CKelvoDlg*>(watched) != nullptr)
            ++count;
        // Returning false passes every event on to its receiver; the filter only counts.
        return false;
    }
};

// A start in the test process, the main window closed with its close button once it is up.
struct InProcessStart {
    int exitCode = -1;
    int mainWindows = 0;
    std::vector<SeenBox> boxes;
};

InProcessStart StartHere(const QStringList& arguments)
{
    // A fresh settings directory for each in-process start keeps its settings apart from the
    // copies'.
    SettingsDirectory settingsDirectory;
    KelvoDlgOptions options;
    options.settingsDirectory = settingsDirectory.Path();
    const MainWindowShows shows;
    // Records the message boxes the start shows, so a refusal can be checked afterwards, and it
    // supplies the answer the header comment says such a box needs.
    BoxAnswerer answerer;
    // As soon as the main window shows, its close button is clicked, so InitInstance returns
    // instead of running on.
    const auto closer = WhenShown<CKelvoDlg>([](CKelvoDlg* window) {
        QTest::mouseClick(platform::Control<platform::CIconButton>(window, main_dlg::kCloseButton), Qt::LeftButton);
    });
    CKelvoApp app;
    InProcessStart start;
    // Returns once the start is over: after the refusal box, or after the main window was closed.
    start.exitCode = app.InitInstance(arguments, options);
    start.mainWindows = shows.count;
    start.boxes = answerer.Boxes();
    // After the window has closed, the app must no longer point at it.
    EXPECT_EQ(app.mainWindow, nullptr);
    return start;
}

void ExpectRefused(const InProcessStart& start)
{
    // A refusal exits with 0 and shows no main window and exactly one box. That box is critical,
    // captioned Kelvo, and has no owner, since no window of this start exists.
    EXPECT_EQ(start.exitCode, 0);
    EXPECT_EQ(start.mainWindows, 0);
    ASSERT_EQ(start.boxes.size(), 1u);
    EXPECT_EQ(start.boxes.front().text, kSecondCopyText);
    EXPECT_EQ(start.boxes.front().caption, QStringLiteral("Kelvo"));
    EXPECT_EQ(start.boxes.front().icon, QMessageBox::Critical);
    EXPECT_EQ(start.boxes.front().owner, nullptr);
}

void ExpectStarted(const InProcessStart& start)
{
    EXPECT_EQ(start.exitCode, 0);
    EXPECT_EQ(start.mainWindows, 1);
    EXPECT_TRUE(start.boxes.empty());
}

class AppStartTest : public ::testing::Test {
protected:
    void StartFirstCopy()
    {
        first.Start();
        // The first copy counts as up once it has saved the main window's picture. Only then do
        // later starts meet a running first copy.
        ASSERT_TRUE(first.WaitForShot(kMainWindowShot));
    }

    ProgramCopy first;
};

TEST_F(AppStartTest, SecondCopyShowsTheRefusalInsteadOfAWindow)
{
    StartFirstCopy();
    ProgramCopy second;
    second.Start();
    // A refused copy shows its first message box instead of the main window, and it saves no main
    // window picture.
    ASSERT_TRUE(second.WaitForShot(kFirstBoxShot));
    EXPECT_FALSE(second.HasShot(kMainWindowShot));
    EXPECT_TRUE(first.Running());
}

// The sound and desktop libraries come with the media module at the first alarm action, not with
// the start: the first window is up without them, the module lying beside the program.
TEST_F(AppStartTest, TheFirstWindowComesWithoutTheMediaLibraries)
{
    StartFirstCopy();
    // Read while the first window is up. Library names are matched as parts of the mapped paths,
    // so versioned files such as libQt6Widgets.so.6 count too.
    const QString mapped = first.Mapped();
    // Widgets must be mapped. This proves the maps were read at all, since an empty read would
    // pass every check below.
    ASSERT_TRUE(mapped.contains(QLatin1String("libQt6Widgets.so")));
    for (const char* library : {"libKelvoMedia.so", "libQt6Multimedia.so", "libsndfile.so", "libgio-2.0.so", "libpulse.so"})
        EXPECT_FALSE(mapped.contains(QLatin1String(library))) << library << " was loaded at the start";
}

TEST_F(AppStartTest, StartsWithoutTheMediaModule)
{
    // With the link library but without the media module, the main window must still come up.
    ProgramCopy copy(true, false);
    copy.Start();
    ASSERT_TRUE(copy.WaitForShot(kMainWindowShot));
    EXPECT_TRUE(copy.Running());
}

TEST_F(AppStartTest, CopySwitchLetsASecondCopyRun)
{
    StartFirstCopy();
    ProgramCopy second;
    second.Start({QStringLiteral("-copy")});
    ASSERT_TRUE(second.WaitForShot(kMainWindowShot));
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(second.Running());
}

// arguments is the whole list as InitInstance receives it, program path first. allowed says
// whether a second start gets through.
struct CommandLine {
    const char* name;
    QStringList arguments;
    bool allowed;

    // Test names show the case by its name.
    friend void PrintTo(const CommandLine& sample, std::ostream* out) { *out << sample.name; }
};

class CommandLineTest : public AppStartTest, public ::testing::WithParamInterface<CommandLine> {};

TEST_P(CommandLineTest, DecidesASecondStart)
{
    StartFirstCopy();
    // Runs in this process while the first copy is a child, so the test can see the box of a
    // refused start and click it.
    const InProcessStart start = StartHere(GetParam().arguments);
    if (GetParam().allowed)
        ExpectStarted(start);
    else
        ExpectRefused(start);
    EXPECT_TRUE(first.Running());
}

// Going by the table, a start passes only when there are at least two arguments and one of them is
// exactly -copy. A lone -copy is refused, while -copy first of two passes. Capitals, a slash, two
// dashes or a trailing space are all refused.
INSTANTIATE_TEST_SUITE_P(
    Switches, CommandLineTest,
    ::testing::Values(CommandLine{"NoArguments", {QStringLiteral("/opt/kelvo/Kelvo")}, false},
                      CommandLine{"Copy", {QStringLiteral("/opt/kelvo/Kelvo"), QStringLiteral("-copy")}, true},
                      CommandLine{"CopyAmongOthers",
                                  {QStringLiteral("Kelvo"), QStringLiteral("x"), QStringLiteral("-copy")}, true},
                      CommandLine{"ProgramPathIsTheSwitch", {QStringLiteral("-copy"), QStringLiteral("x")}, true},
                      CommandLine{"SwitchAlone", {QStringLiteral("-copy")}, false},
                      CommandLine{"Capitals", {QStringLiteral("Kelvo"), QStringLiteral("-COPY")}, false},
                      CommandLine{"Slash", {QStringLiteral("Kelvo"), QStringLiteral("/copy")}, false},
                      CommandLine{"TwoDashes", {QStringLiteral("Kelvo"), QStringLiteral("--copy")}, false},
                      CommandLine{"WithinAnArgument", {QStringLiteral("Kelvo"), QStringLiteral("-copy ")}, false}),
    CaseName<CommandLine>);

// After a killed first copy, a plain start must get its main window.
TEST_F(AppStartTest, AStartAfterTheFirstCopyDiedSucceeds)
{
    StartFirstCopy();
    first.Kill();
    ExpectStarted(StartHere({QStringLiteral("Kelvo")}));
}

// A -copy start that has since closed must not open the way: with the first copy still running, a
// plain start is refused.
TEST_F(AppStartTest, ACopyThatEndedFirstLetsNoThirdStartThrough)
{
    StartFirstCopy();
    ExpectStarted(StartHere({QStringLiteral("Kelvo"), QStringLiteral("-copy")}));
    ExpectRefused(StartHere({QStringLiteral("Kelvo")}));
}

TEST(ProgramStartTest, WithoutItsLibraryTheProgramShowsTheLoadErrorAndNoWindow)
{
    // Without libKelvoLink.so beside it, the program must show a box and no main window.
    ProgramCopy program(false);
    program.Start();
    ASSERT_TRUE(program.WaitForShot(kFirstBoxShot));
    EXPECT_FALSE(program.HasShot(kMainWindowShot));
}

// "--help" and "--version" on a terminal without a display: answered before Qt looks for one.
struct TerminalCase {
    QStringList arguments;
    QString answerBegins;
    QStringList answerHas;
};

// Failure messages show the case by its argument list.
void PrintTo(const TerminalCase& c, std::ostream* out)
{
    *out << c.arguments.join(QLatin1Char(' ')).toStdString();
}

class TerminalAnswerTest : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalAnswerTest, IsGivenWithoutADisplay)
{
    const TerminalCase& c = GetParam();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With every display variable removed, the process has no display to find, so the answer must
    // come without one.
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(variable));
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QDir(BinaryDirectory()).filePath(QStringLiteral("Kelvo")), c.arguments);
    // The limit is a generous 60 s, so that only a start that truly never ends fails here.
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(out.startsWith(c.answerBegins)) << out.toStdString();
    for (const QString& part : c.answerHas) {
        EXPECT_TRUE(out.contains(part)) << "missing " << part.toStdString() << " in:\n" << out.toStdString();
    }
    // Standard error must stay empty, with the whole answer on standard output.
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
}

// -copy before --help still gets the help. The help must list -copy and --version, each followed
// by a space. --version prints exactly the KELVO_VERSION the test was built with.
INSTANTIATE_TEST_SUITE_P(
    Arguments, TerminalAnswerTest,
    testing::Values(
        TerminalCase{{QStringLiteral("--help")}, QStringLiteral("Usage: kelvo [-copy]\n"),
                     {QStringLiteral("  -copy "), QStringLiteral("  --version ")}},
        TerminalCase{{QStringLiteral("--version")}, QStringLiteral("kelvo " KELVO_VERSION "\n"), {}},
        TerminalCase{{QStringLiteral("-copy"), QStringLiteral("--help")}, QStringLiteral("Usage: kelvo [-copy]\n"), {}}));

} // namespace
} // namespace kelvo::test
