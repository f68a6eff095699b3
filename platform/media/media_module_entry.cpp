// The media module's one exported name (media_module.map keeps everything else inside), the
// table through which the program reaches the sound player and the file opener.
#include "file_opener.h"
#include "media_module_api.h"
#include "sound_player.h"

#include <string>

namespace {

void PlaySoundFile(const char* path, std::size_t length) { kelvo::media::PlaySoundFile(std::string(path, length)); }

void OpenPath(const char* path, std::size_t length) { kelvo::media::OpenPath(std::string(path, length)); }

int SoundsPlaying() { return kelvo::media::SoundsPlaying(); }

constexpr KelvoMediaFunctions kFunctions{PlaySoundFile, OpenPath, SoundsPlaying};

} // namespace

extern "C" __attribute__((visibility("default"))) const KelvoMediaFunctions* KelvoMediaModule(int version)
{
    return version == kelvo::media_module::kVersion ? &kFunctions : nullptr;
}
