// Says where the running program finds each sound of the default settings and whether it plays:
// one line per sound, "<name> <resolved path> <ok or the reason>", then whether the media module
// that plays them is found beside the program ("media module ok" or "media module missing").
// The install test puts it into an installed tree and starts it the ways a user starts Kelvo.
#include "media_module.h"
#include "program_directory.h"
#include "settings_record.h"
#include "sound_file.h"

#include <cstdio>

int main()
{
    const kelvo::SettingsRecord defaults = kelvo::DefaultSettingsRecord();
    int failures = 0;
    for (const kelvo::AlarmKind kind : {kelvo::AlarmKind::Trip, kelvo::AlarmKind::Alarm,
                                        kelvo::AlarmKind::Ventilation, kelvo::AlarmKind::Failure}) {
        const std::string name = kelvo::GetStringUtf8(kelvo::SoundPath(defaults, kind));
        const std::string path = kelvo::media::ResolveSoundPath(name, kelvo::platform::ProgramDirectory().value_or(""));
        const kelvo::media::SoundResult result = kelvo::media::ReadSoundFile(path);
        std::printf("%s %s %s\n", name.c_str(), path.c_str(), result.Ok() ? "ok" : kelvo::media::SoundErrorName(result.error));
        failures += !result.Ok();
    }
    const bool module = kelvo::media_module::Available();
    std::printf("media module %s\n", module ? "ok" : "missing");
    failures += !module;
    return failures == 0 ? 0 : 1;
}
