// Loading the link library by its bare file name, as the program and kelvo-log both do.
#pragma once

#include <string>

namespace kelvo {

// The library file by its bare name: the caller's RUNPATH ($ORIGIN) finds the copy beside it. A
// sanitizer runtime intercepts dlopen and searches as if it had been the caller, without our
// RUNPATH, so the running program's own directory is tried as well. A name with a directory in
// it is opened as it stands. Null when the library cannot be loaded.
void* OpenLinkLibrary(const std::string& name);

} // namespace kelvo
