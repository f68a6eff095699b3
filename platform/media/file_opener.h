// Starting a program or opening a document with the desktop's program for it.
#pragma once

#include <string>

namespace kelvo::media {

// What OpenPath does with a path, decided from the file alone. The path is never split into
// arguments or given to a shell.
enum class OpenRoute {
    Nothing,           // empty path, or nothing exists there
    StartDesktopEntry, // a regular file named *.desktop, executable or not
    StartProgram,      // any other regular file the process may execute
    OpenDocument,      // anything else that exists: a document, a directory
};

// A relative path counts from the current directory.
OpenRoute RouteFor(const std::string& path);

// The file OpenPath takes a path for. A bare name (no '/') is looked up along PATH as the
// platform looks up a program it is asked to start (an empty entry is the current directory);
// the first regular file there that may be executed is taken. Any other path, and a bare name
// that PATH has no program for, counts from the current directory. "" when there is none.
std::string ResolvePath(const std::string& path);

// Starts the program at `path` (UTF-8) with no arguments in the current directory, starts the
// application a desktop entry describes (desktop_entry.h), or hands the path as a file: URL to the
// desktop (QDesktopServices::openUrl on the application's thread). An entry that describes no
// application is not started, and not opened either.
// A program that cannot be executed (no interpreter line, a foreign binary) goes to the desktop
// too. Returns at once from any thread, without an event loop on the caller's; nothing is
// reported. Needs a QCoreApplication, and a QGuiApplication for the desktop route.
void OpenPath(std::string path);

} // namespace kelvo::media
