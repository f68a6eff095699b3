// The rule by which one sensor's state read turns into alarm actions, per kind: plain logic with
// no sound, no window and no Qt, shared by the program's worker and by kelvo-log.
#pragma once

#include "relay_decode.h"
#include "relay_register.h"

#include <array>
#include <optional>

namespace kelvo {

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

// The order in which a state read's kinds are evaluated, and so the order of their actions.
inline constexpr std::array<AlarmKind, kAlarmKindCount> kAlarmEvaluationOrder = {
    AlarmKind::Failure, AlarmKind::Trip, AlarmKind::Alarm, AlarmKind::Ventilation};

// A state read, or none, as the reading of one kind.
constexpr KindReading ReadingOf(const std::optional<AlarmStates>& states, AlarmKind kind)
{
    if (!states)
        return KindReading::NotRead;
    return states->IsActive(kind) ? KindReading::Active : KindReading::Inactive;
}

// The toggles and the flag are the worker's 32-bit words, non-zero meaning on or started.
// Sound every cycle the kind is active with the sound toggle on; the application once per
// episode with the application toggle on; a read showing the kind inactive re-arms the
// application; a cycle that did not read the state leaves the flag alone. Whether the kind's
// path is empty plays no part here: the actions themselves do nothing with an empty path, and
// the flag is set all the same.
AlarmDecision DecideAlarmActions(KindReading reading, int soundEnabled, int appEnabled, int appStarted);

} // namespace kelvo
