// Scenarios: what the simulated relay's sensors and registers do over time, as a small text
// a person writes. One event per line, the time first:
//
//   # the line's rest after '#' is a comment; blank lines are skipped
//   0:00   temp 1 22          sensor 1 reads 22 °C from this moment
//   0:05   ramp 1 95 20       sensor 1 moves in a straight line to 95 °C over 20 s
//   0:30   fail 3 on          sensor 3 reports a failure (state bits 0-1); "off" ends it
//   0:30   fail 3 2           ... or exactly these failure bits (0 to 3)
//   0:40   reg 264 2          register 264 is set to 2, as if written by the relay's keypad
//   0:50   silence 10         the relay stops answering for 10 s
//   2:00   repeat             start again from 0:00
//
// Times are seconds ("12", "12.5") or minutes and seconds ("1:30"), counted from the start of
// the scenario, and never go back. Ramps, silences and the round last 0.1 s or more.
// Temperatures are whole degrees, -40 to 240 as the relay's registers hold them. A register
// must be one of the relay's 24. Everything not listed keeps moving as before: a scenario turns
// the built-in drift off.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::sim {

class RelayModel;
class FaultPlan;

struct ScenarioEvent {
    enum class Kind { Temperature, Ramp, Failure, Register, Silence, Repeat };
    double at = 0;        // seconds from the start
    Kind kind = Kind::Temperature;
    int sensor = 0;       // 1..4 for Temperature, Ramp, Failure
    int value = 0;        // °C, failure bits, or register value
    std::uint16_t reg = 0; // Register
    double seconds = 0;   // Ramp and Silence length
    int line = 0;         // where it was written, for messages
};

struct Scenario {
    std::vector<ScenarioEvent> events; // in time order, as written
    // When a "repeat" line ends the scenario, its time; the scenario then runs again and again.
    std::optional<double> period;
};

// The scenario of `text`; nullopt with "line N: what is wrong" in `error`.
std::optional<Scenario> ParseScenario(std::string_view text, std::string& error);

// The text of the built-in day in the life of a relay: four rooms over a compressed day, in
// which every sensor crosses the ventilation, alarm and trip thresholds of a factory relay and
// comes back, and every sensor fails once for a while, so that every lamp and every sound of the
// program shows. Two and a half minutes, repeated.
std::string_view DayInTheLifeScenario();

// Plays a scenario on a relay model as time goes by. Not thread-safe; the model and the fault
// plan are.
class ScenarioPlayer {
public:
    explicit ScenarioPlayer(Scenario scenario);

    // Applies everything due up to `elapsed` since the start: the events passed since the last
    // call, in order, and the current point of every ramp under way. Silence is switched on and
    // off in `faults`. After a stall of more than a round, the rounds missed are skipped and
    // play goes on from the start of the last whole one.
    void Advance(double elapsed, RelayModel& model, FaultPlan& faults);

private:
    struct Ramp {
        int sensor;
        double start;
        double end;
        int from;
        int to;
    };

    void SkipMissedRounds(double elapsed);
    void Settle(double now, RelayModel& model, FaultPlan& faults);
    void Apply(const ScenarioEvent& event, double loopStart, RelayModel& model, FaultPlan& faults);

    Scenario scenario_;
    std::size_t next_ = 0;
    double loopStart_ = 0;
    std::vector<Ramp> ramps_;
    std::optional<double> silentUntil_;
};

} // namespace kelvo::sim
