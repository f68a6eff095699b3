// The binary interface between the program and its media module (libKelvoMedia.so), the one
// place both sides take it from. Plain C: the program finds the module's entry with dlsym by the
// name below and asks it for this table.
#pragma once

#include <cstddef>

extern "C" {

// Paths are UTF-8, `length` bytes, not necessarily followed by a NUL.
struct KelvoMediaFunctions {
    void (*playSoundFile)(const char* path, std::size_t length);
    void (*openPath)(const char* path, std::size_t length);
    int (*soundsPlaying)();
};

// The table for `version`, or null when the module was built for another one.
using KelvoMediaModuleFn = const KelvoMediaFunctions* (*)(int version);
}

namespace kelvo::media_module {

inline constexpr char kFileName[] = "libKelvoMedia.so";
inline constexpr char kEntryName[] = "KelvoMediaModule";
// Raised with every change of KelvoMediaFunctions, so that a module left over from another build
// is refused rather than called through the wrong table.
inline constexpr int kVersion = 1;

} // namespace kelvo::media_module
