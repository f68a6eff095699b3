#include "media_module.h"

#include "media_module_api.h"
#include "program_directory.h"

#include <dlfcn.h>

#include <cstdio>

#include <optional>
#include <string>
#include <utility>

namespace kelvo::media_module {
namespace {

// Without the module the alarms still show in the window, but no sound plays and no alarm
// application starts: that is said once, on the standard error, with the reason, for whoever
// looks at a program that stays quiet at an alarm.
const KelvoMediaFunctions* Refused(const std::string& path, const std::string& reason)
{
    std::fprintf(stderr, "Kelvo: %s: %s; alarm sounds are not played and alarm applications are not started\n",
                 path.c_str(), reason.c_str());
    return nullptr;
}

const KelvoMediaFunctions* Load()
{
    const std::optional<std::string> directory = platform::ProgramDirectory();
    if (!directory)
        return Refused(kFileName, "the program's own directory is not known");
    const std::string path = *directory + '/' + kFileName;
    // Never closed, even when refused: its static objects have already registered with the
    // application object (the media thread ends when the application does), so its code must stay.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* error = ::dlerror();
        return Refused(path, error != nullptr ? error : "cannot be loaded");
    }
    const auto entry = reinterpret_cast<KelvoMediaModuleFn>(::dlsym(module, kEntryName));
    if (entry == nullptr)
        return Refused(path, "not a media module (no " + std::string(kEntryName) + ")");
    const KelvoMediaFunctions* functions = entry(kVersion);
    return functions != nullptr ? functions : Refused(path, "a media module of another version");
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
