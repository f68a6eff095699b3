// What the media tests share: the application object, a temporary directory whose path has
// blanks, executable scripts, and a way to know that the media thread has done all that was
// asked of it before.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace kelvo::test {

// Makes the application object for the whole test program, on the offscreen platform; the
// alarm actions need one, and the desktop route a QGuiApplication.
class CoreApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};

class GuiApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};

// A temporary directory "/tmp/kelvo media <random>": the blank is there on purpose.
class BlankDirectory {
public:
    BlankDirectory();
    bool IsValid() const { return directory.isValid(); }
    QString Path() const { return directory.path(); }
    QString FilePath(const QString& name) const { return directory.filePath(name); }

private:
    QTemporaryDir directory;
};

bool WriteText(const QString& path, const QByteArray& text, bool executable);
bool Exists(const QString& path);
QByteArray ReadText(const QString& path);

// A shell text in single quotes, for paths the test itself chose (no single quote in them).
QByteArray ShellQuoted(const QString& text);

// Waits until every job queued on the media thread before this call has been carried out: it
// queues the start of a script that leaves a marker, and jobs run in the order they came.
// False when the marker did not appear within a minute.
bool WaitForMediaQueue(const BlankDirectory& directory);

// Runs the event loop until `done` or a minute has passed (a limit, not an expected time).
bool WaitUntil(const std::function<bool()>& done);

} // namespace kelvo::test
