// The program's start and end as main runs them, with a worker that will not stop: the window is
// connected to the relay, its worker held inside the trip sound's alarm action for good, then
// disconnected and closed. Prints "closed" once the close routine has run; the process must end
// by itself after that.
//
//   kelvo_process_end_probe <settings directory>
#include "dialog_builder.h"
#include "icon_button.h"
#include "kelvo_app.h"
#include "main_dialog_ids.h"

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

std::atomic<int> held{0};

void HoldForGood(const std::string& path)
{
    if (path != "trip.wav")
        return;
    held.store(1);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc < 2)
        return 2;
    kelvo::KelvoDlgOptions options;
    options.settingsDirectory = argv[1];
    kelvo::CKelvoApp app;

    QTimer step;
    QObject::connect(&step, &QTimer::timeout, [&] {
        kelvo::CKelvoDlg* window = app.mainWindow;
        if (window == nullptr || !window->isVisible())
            return;
        // Disconnected as the user sees it: the button offers to connect.
        const auto* connectButton = kelvo::platform::Control<kelvo::platform::CIconButton>(window, kelvo::main_dlg::kConnectButton);
        if (connectButton->text() == QStringLiteral("Подключиться")) {
            kelvo::AlarmActionHooks actions;
            actions.playSound = &HoldForGood;
            window->SetAlarmActions(actions);
            window->OnConnect();
            return;
        }
        if (held.load() == 0)
            return;
        step.stop();
        window->OnConnect();
        window->OnClose();
        std::printf("closed\n");
        std::fflush(stdout);
    });
    step.start(20);
    return app.InitInstance(QCoreApplication::arguments(), options);
}
