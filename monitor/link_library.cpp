/*
 * Opens the link library through the loader's own search first, and, when a bare name is not found
 * that way, once more from the running program's own directory.
 */
#include "link_library.h"

#include "program_directory.h"

#include <dlfcn.h>

#include <optional>

namespace kelvo {

void* OpenLinkLibrary(const std::string& name)
{
    void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr || name.find('/') != std::string::npos)
        return library;
    const std::optional<std::string> directory = platform::ProgramDirectory();
    if (!directory)
        return nullptr;
    return ::dlopen((*directory + '/' + name).c_str(), RTLD_NOW | RTLD_LOCAL);
}

} // namespace kelvo
