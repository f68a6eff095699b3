/*
 * Maps one kind's reading and the worker's toggle words to this cycle's actions and the next
 * appStarted flag.
 */
#include "alarm_decision.h"

namespace kelvo {

AlarmDecision DecideAlarmActions(KindReading reading, int soundEnabled, int appEnabled, int appStarted)
{
    switch (reading) {
    case KindReading::Active: {
        const bool start = appEnabled != 0 && appStarted == 0;
        // With both toggles on and the flag at 0, the application starts and the flag becomes 1; a
        // later active cycle keeps 1 and only plays sound.
        return {soundEnabled != 0, start, start ? 1 : appStarted};
    }
    case KindReading::Inactive:
        return {false, false, 0};
    case KindReading::NotRead:
        break;
    }
    return {false, false, appStarted};
}

} // namespace kelvo
