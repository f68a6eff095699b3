// The two alarm actions and the rule by which the poll worker uses them for each sensor and kind.
#pragma once

#include <functional>
#include <string>

namespace kelvo {

// Plays the WAV file at `path` (UTF-8, used as it stands: a bare name counts from the current
// directory) without waiting for it to end. An empty path does nothing; a sound that cannot be
// played is not reported. Safe from any thread; needs the application object.
void PlayAlarmSound(std::string path);

// Starts the program at `path`, or opens any other file with the desktop's program for it,
// without waiting. No shell and no argument splitting: the path is one file name, nothing else.
// An empty path does nothing; a failure is not reported. Safe from any thread.
void StartAlarmApplication(std::string path);

// The alarm actions as the poll worker and the settings dialog's test buttons call them: the real
// ones unless a test counts them instead. The worker calls them on its own thread.
struct AlarmActionHooks {
    std::function<void(std::string)> playSound = &PlayAlarmSound;
    std::function<void(std::string)> startApplication = &StartAlarmApplication;
};

// What one poll cycle learnt of one alarm kind of one sensor.
enum class KindReading {
    Active,   // the sensor's state was read and shows the kind
    Inactive, // the state was read and does not show it
    NotRead,  // the state read failed, or the sensor's block was skipped
};

// What the worker does for that sensor and kind, and the new appStarted flag.
struct AlarmDecision {
    bool playSound = false;
    bool startApplication = false;
    int appStarted = 0;
};

// The toggles and the flag are the worker's 32-bit words, non-zero meaning on or started.
// Sound every cycle the kind is active with the sound toggle on; the application once per
// episode with the application toggle on; a read showing the kind inactive re-arms the
// application; a cycle that did not read the state leaves the flag alone. Whether the kind's
// path is empty plays no part here: the actions themselves do nothing with an empty path, and
// the flag is set all the same.
AlarmDecision DecideAlarmActions(KindReading reading, int soundEnabled, int appEnabled, int appStarted);

} // namespace kelvo
