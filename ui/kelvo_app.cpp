#include "kelvo_app.h"

#include "message_box.h"
#include "single_instance_lock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelvo {

namespace {

constexpr char kProgramTitle[] = "Kelvo";
constexpr char kSecondCopyText[] = "Обнаружен запуск второй копии. Запуск невозможен.";

constexpr char kHelpText[] =
    "Usage: kelvo [-copy]\n"
    "Monitors and configures a four-sensor temperature relay over a serial line (Modbus RTU).\n"
    "\n"
    "  -copy      start even when another copy of Kelvo runs in this login\n"
    "  --help     print this help and end\n"
    "  --version  print the version and end\n"
    "\n"
    "The settings are kept in Kelvo.dat: beside the program when its directory is writable, else\n"
    "in ~/.config/kelvo/. Port COM<n> is the device that the link ~/.config/kelvo/ports/COM<n>\n"
    "names, else /dev/ttyS<n-1>. The relay simulator kelvo-relay-sim stands in for a relay.\n";

} // namespace

std::optional<int> AnswerOnTerminal(int argc, const char* const argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kHelpText, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kelvo %s\n", KELVO_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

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
