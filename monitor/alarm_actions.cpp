/*
 * Passes each alarm action's path on to media_module, after dropping an empty path so that neither
 * action runs without one.
 */
#include "alarm_actions.h"

#include "media_module.h"

#include <utility>

namespace kelvo {

void PlayAlarmSound(std::string path)
{
    if (path.empty())
        return;
    media_module::PlaySoundFile(std::move(path));
}

void StartAlarmApplication(std::string path)
{
    if (path.empty())
        return;
    media_module::OpenPath(std::move(path));
}

} // namespace kelvo
