#include "media_module.h"

#include "media_module_api.h"
#include "program_directory.h"

#include <dlfcn.h>

#include <optional>
#include <utility>

namespace kelvo::media_module {
namespace {

const KelvoMediaFunctions* Load()
{
    const std::optional<std::string> directory = platform::ProgramDirectory();
    if (!directory)
        return nullptr;
    // Never closed, even when refused: its static objects have already registered with the
    // application object (the media thread ends when the application does), so its code must stay.
    void* module = ::dlopen((*directory + '/' + kFileName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return nullptr;
    const auto entry = reinterpret_cast<KelvoMediaModuleFn>(::dlsym(module, kEntryName));
    return entry != nullptr ? entry(kVersion) : nullptr;
}

// The first caller loads it, whichever thread that is (the poll worker, the window's); the others
// wait for that and then share the outcome.
const KelvoMediaFunctions* Module()
{
    static const KelvoMediaFunctions* const functions = Load();
    return functions;
}

} // namespace

void PlaySoundFile(std::string path)
{
    if (path.empty())
        return;
    if (const KelvoMediaFunctions* module = Module())
        module->playSoundFile(path.data(), path.size());
}

void OpenPath(std::string path)
{
    if (path.empty())
        return;
    if (const KelvoMediaFunctions* module = Module())
        module->openPath(path.data(), path.size());
}

int SoundsPlaying()
{
    const KelvoMediaFunctions* module = Module();
    return module != nullptr ? module->soundsPlaying() : 0;
}

bool Available() { return Module() != nullptr; }

} // namespace kelvo::media_module
