// Starting a desktop entry (a .desktop file) as the desktop starts it. Kept apart from the Qt
// code: GLib's headers and Qt's keywords do not mix.
#pragma once

#include <string>

namespace kelvo::media {

// Whether the file named by `path` is a desktop entry by its name (".desktop", any case).
bool IsDesktopEntryName(const std::string& path);

// Starts the application the entry at `path` (an absolute path) describes, through GLib's
// GDesktopAppInfo: its Exec line, Path, Terminal and the rest as the desktop reads them, with no
// files or URIs. Does not wait for the application. False when the file is no application entry
// GLib will start or the start failed; nothing is reported.
bool StartDesktopEntry(const std::string& path);

} // namespace kelvo::media
