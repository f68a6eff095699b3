#pragma once

#include <QString>

namespace kelvo {

// Opens the user manual "help.html" that lies beside the running program in a separate,
// maximised viewer window, without waiting. The program's directory comes from /proc/self/exe;
// when it cannot be determined, nothing happens. The viewer "kelvo-help" beside the program is
// started detached with the manual's path as its one argument; when there is no viewer, the
// manual is handed to the desktop's program for HTML files. Nothing is reported either way.
void ShowHelp();

// The same with the program's directory given: the manual is programDirectory/help.html and the
// viewer programDirectory/kelvo-help. An empty directory does nothing.
void ShowHelp(const QString &programDirectory);

} // namespace kelvo
