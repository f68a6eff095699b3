// Kelvo: monitors and configures the four-sensor digital temperature relay over a serial line.
#include "kelvo_app.h"
#include "screenshot_recorder.h"

#include <QApplication>

#include <memory>

int main(int argc, char* argv[])
{
    // When AnswerOnTerminal yields a code, the program ends with that code before any QApplication
    // exists.
    if (const std::optional<int> answered = kelvo::AnswerOnTerminal(argc, argv)) {
        return *answered;
    }
    QApplication application(argc, argv);

    std::unique_ptr<kelvo::ScreenshotRecorder> recorder;
    // Only a non-empty directory turns on recording, and then the recorder filters every event of
    // the application. It is declared before app, so it is destroyed after it.
    const QString screenshotDir = qEnvironmentVariable(kelvo::kScreenshotDirVariable);
    if (!screenshotDir.isEmpty()) {
        recorder = std::make_unique<kelvo::ScreenshotRecorder>(screenshotDir);
        application.installEventFilter(recorder.get());
    }

    kelvo::CKelvoApp app;
    return app.InitInstance(QCoreApplication::arguments());
}
