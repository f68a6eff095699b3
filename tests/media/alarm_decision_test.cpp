// The rule by which the poll worker plays sounds and starts applications for one sensor and kind:
// every combination once, then whole episodes cycle by cycle.
#include "alarm_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::test {
namespace {

using Reading = KindReading;

// Gives each reading a word for the failure trace; "?" answers a value outside the three
// enumerators.
const char* Name(Reading reading)
{
    switch (reading) {
    case Reading::Active: return "active";
    case Reading::Inactive: return "inactive";
    case Reading::NotRead: return "not read";
    }
    return "?";
}

// Reading the table: an active reading plays the sound whenever its toggle is on, and starts the
// application only when its toggle is on and none was started, which sets started to 1; inactive
// clears started; a reading that failed keeps started as it was and does nothing.
TEST(AlarmDecision, EveryStateTogglesAndFlag)
{
    const struct {
        Reading reading;
        int sound, app, started;
        bool play, start;
        int startedAfter;
    } rows[] = {
        // reading          sound app started -> play  start  started
        {Reading::Active,    0, 0, 0, false, false, 0},
        {Reading::Active,    1, 0, 0, true,  false, 0},
        {Reading::Active,    0, 1, 0, false, true,  1},
        {Reading::Active,    1, 1, 0, true,  true,  1},
        {Reading::Active,    0, 0, 1, false, false, 1},
        {Reading::Active,    1, 0, 1, true,  false, 1},
        {Reading::Active,    0, 1, 1, false, false, 1},
        {Reading::Active,    1, 1, 1, true,  false, 1},
        {Reading::Inactive,  0, 0, 0, false, false, 0},
        {Reading::Inactive,  1, 1, 0, false, false, 0},
        {Reading::Inactive,  0, 0, 1, false, false, 0},
        {Reading::Inactive,  1, 1, 1, false, false, 0},
        {Reading::NotRead,   0, 0, 0, false, false, 0},
        {Reading::NotRead,   1, 1, 0, false, false, 0},
        {Reading::NotRead,   0, 0, 1, false, false, 1},
        {Reading::NotRead,   1, 1, 1, false, false, 1},
        // Any non-zero word is on, as the worker's atomic ints may hold.
        {Reading::Active,   -1, 7, 0, true,  true,  1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(Name(row.reading)) + " sound " + std::to_string(row.sound) + " app " +
                     std::to_string(row.app) + " started " + std::to_string(row.started));
        // DecideAlarmActions takes the started flag in and hands the new one back, leaving the
        // caller to keep it between cycles.
        const AlarmDecision decision = DecideAlarmActions(row.reading, row.sound, row.app, row.started);
        EXPECT_EQ(decision.playSound, row.play);
        EXPECT_EQ(decision.startApplication, row.start);
        EXPECT_EQ(decision.appStarted, row.startedAfter);
    }
}

// One poll cycle of one sensor and kind; `reconnect` clears the flag first, as connecting does.
struct Cycle {
    Reading reading;
    // Both toggles default to on, so {A} is an active cycle with sound and application enabled.
    int sound = 1;
    int app = 1;
    bool reconnect = false;
};

// One-letter shorthands keep the episode lists readable; F stands for a read that failed.
constexpr Reading A = Reading::Active;
constexpr Reading I = Reading::Inactive;
constexpr Reading F = Reading::NotRead;

TEST(AlarmDecision, EpisodesCycleByCycle)
{
    const struct {
        const char* name;
        std::vector<Cycle> cycles;
        int sounds;
        int starts;
    } episodes[] = {
        {"active ten cycles: ten sounds, one start", std::vector<Cycle>(10, Cycle{A}), 10, 1},
        {"active, inactive, active: two starts", {{A}, {I}, {A}}, 2, 2},
        {"active, failed read, active: one start", {{A}, {F}, {A}}, 2, 1},
        {"application toggle off and on again mid-episode: no second start",
         {{A}, {A, 1, 0}, {A, 1, 1}, {A}}, 4, 1},
        {"application toggle switched on mid-episode: starts at the next cycle",
         {{A, 1, 0}, {A, 1, 0}, {A, 1, 1}, {A}}, 4, 1},
        {"reconnecting while active: starts again", {{A}, {A}, {A, 1, 1, true}, {A}}, 4, 2},
        {"sound toggle off: starts but no sound", {{A, 0, 1}, {A, 0, 1}}, 0, 1},
        {"both toggles off: nothing, and a later toggle starts it", {{A, 0, 0}, {A, 0, 1}}, 0, 1},
        {"inactive throughout: nothing", {{I}, {I}, {F}}, 0, 0},
    };
    for (const auto& episode : episodes) {
        SCOPED_TRACE(episode.name);
        // started carries each cycle's appStarted into the next, as the worker keeps it: in
        // active, failed read, active the flag stays 1 across the failed read, so the second
        // active cycle plays but does not start again, while an inactive cycle in between resets
        // it and gives two starts.
        int started = 0;
        int sounds = 0;
        int starts = 0;
        for (const Cycle& cycle : episode.cycles) {
            // Clearing before the decision lets the reconnecting cycle start the application
            // again, giving the second start in that episode.
            if (cycle.reconnect)
                started = 0;
            const AlarmDecision decision = DecideAlarmActions(cycle.reading, cycle.sound, cycle.app, started);
            // The bools add as 0 or 1, counting the cycles that played and started.
            sounds += decision.playSound;
            starts += decision.startApplication;
            started = decision.appStarted;
        }
        EXPECT_EQ(sounds, episode.sounds);
        EXPECT_EQ(starts, episode.starts);
    }
}

} // namespace
} // namespace kelvo::test
