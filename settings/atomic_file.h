// Whole-file reading and an all-or-nothing file replacement, for the settings file: after a crash
// or a full disk in the middle of a save, the old file or the new one is there, never a part.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo {

struct FileText {
    enum class Status { Read, Missing, Unreadable };
    Status status = Status::Missing;
    std::string text;
};

// Reads a regular file of at most maxBytes. Anything else that stands at the path (a directory,
// a pipe that would block, a device) or a larger file is unreadable, as is an I/O error.
FileText ReadTextFile(const std::string& path, std::size_t maxBytes);

// The file a path ends up at after following symbolic links in its last component, so that a
// save through a link changes the linked file and leaves the link in place. A dangling link
// names the file the save creates.
std::string FollowSymlinks(const std::string& path);

// Writes a temporary file beside the target, syncs it, renames it over the target and syncs the
// directory. An existing target's permission bits (and, where allowed, its owner) carry over.
// On any failure the temporary file is removed and the target is as it was.
bool ReplaceFileAtomically(const std::string& path, std::string_view content);

} // namespace kelvo
