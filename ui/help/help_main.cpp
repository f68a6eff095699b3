// kelvo-help: shows the Kelvo manual given as the one argument in a maximised window.
// It runs as a process of its own, so the program's modal dialogs and this window never
// block each other.
#include "help_window.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kelvo-help"));
    QApplication::setApplicationDisplayName(QStringLiteral("Справка — Kelvo"));
    QApplication::setDesktopFileName(QStringLiteral("kelvo-help"));

    const QStringList arguments = QApplication::arguments();
    const QString manual = arguments.size() > 1 ? arguments.at(1) : QString();

    kelvo::CHelpWindow window;
    window.OpenManual(manual);

    // For the tests and for pictures of the window: KELVO_HELP_SCREENSHOT=file.png makes the
    // viewer grab its window into that file once it is shown, and quit;
    // KELVO_HELP_ANCHOR=name first scrolls to that place of the manual.
    window.showMaximized();
    // The place is looked up once the maximised window has settled at its size: a page laid
    // out at another width would put the place elsewhere.
    const QString anchor = qEnvironmentVariable("KELVO_HELP_ANCHOR");
    if (!anchor.isEmpty())
        QTimer::singleShot(200, &window, [&window, anchor] { window.GoToAnchor(anchor); });

    const QString shot = qEnvironmentVariable("KELVO_HELP_SCREENSHOT");
    if (!shot.isEmpty()) {
        QTimer::singleShot(500, &window, [&window, shot] {
            const bool saved = window.grab().save(shot, "PNG");
            if (!saved)
                std::fprintf(stderr, "kelvo-help: cannot write %s\n", qPrintable(shot));
            QApplication::exit(saved ? 0 : 1);
        });
    }
    return QApplication::exec();
}
