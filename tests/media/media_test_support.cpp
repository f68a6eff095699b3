/*
 * Gives the media tests their shared pieces: an application object made and destroyed by a gtest
 * environment, a temporary directory with a blank in its path, small file helpers, and waits that
 * spin the Qt event loop. Both environment classes store into the same file-local pointer, and
 * each TearDown deletes whatever it holds. WaitForMediaQueue builds on WriteText, ShellQuoted and
 * WaitUntil: it writes a script that leaves a marker, has the media module open it, and waits for
 * the marker.
 */
#include "media_test_support.h"

#include "media_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTest>

#include <atomic>

namespace kelvo::test {
namespace {

// Qt keeps using argc and argv for the application's whole life, so they live at namespace scope
// rather than inside SetUp.
int argc = 1;
char programName[] = "kelvo_media_test";
char* argv[] = {programName, nullptr};

QCoreApplication* application = nullptr;

// One minute, for every WaitUntil; a wait that reaches it returns false and leaves any failing to
// the caller.
constexpr int kWaitLimitMs = 60000;

} // namespace

void CoreApplicationEnvironment::SetUp() { application = new QCoreApplication(argc, argv); }

void CoreApplicationEnvironment::TearDown()
{
    delete application;
    application = nullptr;
}

void GuiApplicationEnvironment::SetUp()
{
    // A platform the caller set is kept; the variable must be set before QGuiApplication is made,
    // or it would look for a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    application = new QGuiApplication(argc, argv);
}

void GuiApplicationEnvironment::TearDown()
{
    delete application;
    application = nullptr;
}

BlankDirectory::BlankDirectory() : directory(QDir::tempPath() + QStringLiteral("/kelvo media XXXXXX")) {}

bool WriteText(const QString& path, const QByteArray& text, bool executable)
{
    QFile file(path);
    // A short write counts as failure, so a script cut off part way is never made executable.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    file.close();
    // Set after close and replacing what the umask gave: 0644, or 0755 when executable.
    auto permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable)
        permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    return file.setPermissions(permissions);
}

bool Exists(const QString& path) { return QFileInfo::exists(path); }

QByteArray ReadText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray ShellQuoted(const QString& text) { return "'" + QFile::encodeName(text) + "'"; }

bool WaitUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, kWaitLimitMs); }

bool WaitForMediaQueue(const BlankDirectory& directory)
{
    // Each call gets its own script and marker, so a marker left by an earlier call in the same
    // directory cannot end a later wait.
    static std::atomic<int> serial{0};
    const QString tag = QString::number(++serial);
    const QString marker = directory.FilePath(QStringLiteral("queue-done-") + tag);
    const QString script = directory.FilePath(QStringLiteral("queue-barrier-") + tag);
    if (!WriteText(script, "#!/bin/sh\n: > " + ShellQuoted(marker) + "\n", true))
        return false;
    media_module::OpenPath(QFile::encodeName(script).toStdString());
    return WaitUntil([&] { return Exists(marker); });
}

} // namespace kelvo::test
