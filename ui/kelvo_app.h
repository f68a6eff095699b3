// CKelvoApp, the application: its whole life is one modal run of the main window, started
// only when no other copy runs in the login, or when the user asks for a second copy.
#pragma once

#include "kelvo_dlg.h"

#include <QStringList>

#include <optional>

namespace kelvo {

// "--help" and "--version", each a whole argument, are answered on standard output before Qt looks
// for a display, so that they work on a terminal without one. The exit code when one of them was
// given; none when the program is to start as usual.
std::optional<int> AnswerOnTerminal(int argc, const char* const argv[]);

class CKelvoApp {
public:
    // The start-up routine, given the command line with the program path first. Returns when
    // the program is to end, with its exit code.
    int InitInstance(const QStringList& arguments, const KelvoDlgOptions& options = {});

    // The main window while it runs.
    CKelvoDlg* mainWindow = nullptr;

private:
    // Ends the process at once, without destructors: for a worker that is still running.
    [[noreturn]] static void EndProcessNow();
};

} // namespace kelvo
