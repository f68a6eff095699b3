// The two alarm actions; alarm_decision.h holds the rule by which the poll worker uses them.
#pragma once

#include "alarm_decision.h"

#include <functional>
#include <string>

namespace kelvo {

// Plays the sound file at `path` (UTF-8; a relative path counts from the program's directory,
// where the program's own alarm sounds lie) without waiting for it to end. An empty path does nothing; a sound that cannot be
// played is not reported. Safe from any thread; needs the application object.
void PlayAlarmSound(std::string path);

// Starts the program at `path` (a bare name is looked for along PATH), or opens any other file
// with the desktop's program for it, without waiting. No shell and no argument splitting: the
// path is one file name, nothing else.
// An empty path does nothing; a failure is not reported. Safe from any thread.
void StartAlarmApplication(std::string path);

// The alarm actions as the poll worker and the settings dialog's test buttons call them: the real
// ones unless a test counts them instead. The worker calls them on its own thread.
struct AlarmActionHooks {
    std::function<void(std::string)> playSound = &PlayAlarmSound;
    std::function<void(std::string)> startApplication = &StartAlarmApplication;
};

} // namespace kelvo
