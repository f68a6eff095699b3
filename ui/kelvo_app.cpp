#include "kelvo_app.h"

#include "message_box.h"
#include "single_instance_lock.h"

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
    return 0;
}

} // namespace kelvo
