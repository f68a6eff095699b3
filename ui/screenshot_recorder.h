// Pictures of the program's windows for people and tests: every dialog and message box is saved
// as PNG in a directory once it has been shown. The main window is "main-window.png", the about
// box "about.png", message boxes "message-box-<n>.png" in the order they appear.
#pragma once

#include <QObject>
#include <QString>

namespace kelvo {

// The program saves its windows when this environment variable names a directory.
inline constexpr char kScreenshotDirVariable[] = "KELVO_SCREENSHOT_DIR";

class ScreenshotRecorder : public QObject {
    Q_OBJECT

public:
    explicit ScreenshotRecorder(const QString& directory, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString directory;
    int messageBoxCount = 0;
};

} // namespace kelvo
