// Helpers of the window tests: the application on the offscreen platform, boxes answered as a
// person would answer them, and waiting for what the event loop brings.
#pragma once

#include "modal_patience.h"
#include "settings_record.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kelvo::test {

// Far longer than anything here takes; only a broken program runs into it.
inline constexpr std::chrono::milliseconds kPatience{20000};

// Runs the event loop until the condition holds or patience runs out; the result is the condition.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds patience = kPatience);

// A message box as the user saw it.
struct SeenBox {
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* owner = nullptr;
};

// Answers every message box that comes up while it lives with a click on its OK button, after
// noting what it showed.
class BoxAnswerer {
public:
    BoxAnswerer();
    ~BoxAnswerer();
    BoxAnswerer(const BoxAnswerer&) = delete;
    BoxAnswerer& operator=(const BoxAnswerer&) = delete;

    const std::vector<SeenBox>& Boxes() const { return boxes; }

private:
    void Look();

    QTimer timer;
    std::vector<SeenBox> boxes;
};

// Calls `action` once with the first visible top-level widget of type T, from inside whatever
// modal loop is running by then, for as long as the returned watch is kept.
template <class T>
[[nodiscard]] std::unique_ptr<QTimer> WhenShown(const std::function<void(T*)>& action);

// The first visible top-level widget of type T, or null.
template <class T>
T* VisibleWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<T*>(widget); window != nullptr && window->isVisible())
            return window;
    }
    return nullptr;
}

template <class T>
std::unique_ptr<QTimer> WhenShown(const std::function<void(T*)>& action)
{
    auto poll = std::make_unique<QTimer>();
    poll->setInterval(10);
    QTimer* timer = poll.get();
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (T* window = VisibleWindow<T>()) {
            timer->stop();
            action(window);
        }
    });
    poll->start();
    return poll;
}

// One way of doing something to a window, named for the test's name.
template <class Target>
struct NamedAction {
    const char* name;
    std::function<void(Target*)> run;

    friend void PrintTo(const NamedAction& action, std::ostream* out) { *out << action.name; }
};

// Test names of parameterised tests, from the case's name.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// A settings file in a fresh directory, as a window loads it.
class SettingsDirectory {
public:
    SettingsDirectory();
    std::string Path() const { return directory.path().toStdString(); }
    // Writes the record as the directory's settings file.
    void Write(const SettingsRecord& record) const;

private:
    QTemporaryDir directory;
};

// Where a test leaves pictures for people to look at: the directory named by KELVO_SHOT_DIR when
// it is set (made if missing), else a fresh directory of the test's own that goes with it.
class ShotDirectory {
public:
    ShotDirectory();
    const QString& Path() const { return path; }
    QString FilePath(const QString& name) const { return path + QLatin1Char('/') + name; }

private:
    QTemporaryDir fresh;
    QString path;
};

// The colour of a pixel of the widget as it paints now.
QColor PixelOf(QWidget* widget, QPoint point);

// The directory holding the running test, where the build puts the program and the library.
QString BinaryDirectory();

} // namespace kelvo::test
