#include "alarm_actions.h"

#include "file_opener.h"
#include "sound_player.h"

#include <utility>

namespace kelvo {

void PlayAlarmSound(std::string path)
{
    if (path.empty())
        return;
    media::PlaySoundFile(std::move(path));
}

void StartAlarmApplication(std::string path)
{
    if (path.empty())
        return;
    media::OpenPath(std::move(path));
}

} // namespace kelvo
