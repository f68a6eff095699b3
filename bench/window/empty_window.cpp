// The platform's own start: an empty Qt Widgets dialog of a given size, started and timed as the
// program is (the same recorder saves a picture of it once it is shown), so that the program's
// start can be set beside what Qt itself costs on the same machine in the same run. Given a text,
// the dialog shows it in one label: the first text a window shows pays for the fonts (fontconfig's
// first use, the font's loading, shaping and its first glyphs), which the empty dialog does not.
//
//   bench_empty_window <width> <height> [text]
//
// With KELVO_SCREENSHOT_DIR set the dialog is saved there as main-window.png, as the program's
// main window is.
#include "screenshot_recorder.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>

#include <cstdlib>
#include <memory>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const int width = argc > 2 ? std::atoi(argv[1]) : 640;
    const int height = argc > 2 ? std::atoi(argv[2]) : 480;

    std::unique_ptr<kelvo::ScreenshotRecorder> recorder;
    const QString screenshotDir = qEnvironmentVariable(kelvo::kScreenshotDirVariable);
    if (!screenshotDir.isEmpty()) {
        recorder = std::make_unique<kelvo::ScreenshotRecorder>(screenshotDir);
        application.installEventFilter(recorder.get());
    }

    QDialog dialog;
    dialog.setObjectName(QStringLiteral("main-window"));
    dialog.setFixedSize(width, height);
    if (argc > 3) {
        auto* label = new QLabel(QString::fromLocal8Bit(argv[3]), &dialog);
        label->move(12, 12);
    }
    return dialog.exec();
}
