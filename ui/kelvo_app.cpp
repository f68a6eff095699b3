#include "kelvo_app.h"

#include "message_box.h"
#include "single_instance_lock.h"

#include <cstdio>
#include <cstdlib>

namespace kelvo {

namespace {

constexpr char kProgramTitle[] = "Kelvo";
constexpr char kSecondCopyText[] = "Обнаружен запуск второй копии. Запуск невозможен.";

} // namespace

int CKelvoApp::InitInstance(const QStringList& arguments, const KelvoDlgOptions& options)
{
    // Held from here until the main window has ended; a copy allowed by "-copy" holds nothing,
    // so its end never lets a further copy through.
    const platform::SingleInstanceLock instanceLock;
    if (instanceLock.AlreadyRunning() && !platform::SecondCopyAllowed(arguments)) {
        platform::ShowMessageBox(nullptr, QString::fromUtf8(kSecondCopyText), QString::fromUtf8(kProgramTitle),
                                 platform::MessageIcon::Error);
        return 0;
    }

    CKelvoDlg dialog(options);
    mainWindow = &dialog;
    dialog.exec();
    mainWindow = nullptr;
    // The close routine gave a worker that would not stop its five seconds. It works on the
    // window and may be inside the library, so neither can be let go under it, and waiting for
    // it would keep the program (and its single-copy lock and port) alive for as long as it
    // takes: the process ends here instead, and the system closes the port and the lock with it.
    if (dialog.WorkerWouldNotStop())
        EndProcessNow();
    return 0;
}

void CKelvoApp::EndProcessNow()
{
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace kelvo
