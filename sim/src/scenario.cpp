/*
 * Parses a line-based scenario text into time-ordered relay events and plays them against a
 * RelayModel and a FaultPlan as time goes on. ParseScenario cuts the text into lines, strips '#'
 * comments and splits words; ParseLine checks each line's time, verb and arguments. The scenario
 * rejects times that go back and anything after "repeat", whose time becomes the period.
 * ScenarioPlayer::Advance is called with growing elapsed seconds and applies each event due
 * relative to loopStart_. ramps_ and silentUntil_ carry ramps and silence between Apply, which
 * starts them, and Settle, which moves them to a moment and ends them.
 */
#include "kelvo/sim/scenario.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "kelvo/sim/line_faults.h"
#include "kelvo/sim/relay_model.h"
#include "number_text.h"

namespace kelvo::sim {

namespace {

// What the relay's signed temperature registers and its display cover.
constexpr int kLowestTemperature = -40;
constexpr int kHighestTemperature = 240;
// A day is long enough for any scenario; a longer time is a typing error.
constexpr double kLongestTime = 24 * 3600;
// The shortest ramp, silence or round: the tool brings a scenario up to date every 50 ms, so
// anything shorter than two of its steps cannot be played as written (and a round of next to
// no time would never end).
constexpr double kShortestLength = 0.1;

// Blanks, tabs and carriage returns all separate words, so runs of them and CRLF line ends give no
// empty words: " a\tb\r" gives "a" and "b".
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

constexpr auto Integer = NumberOfText<long>;

std::optional<double> Seconds(std::string_view text)
{
    const std::optional<double> value = NumberOfText<double>(text);
    if (!value || *value < 0) return std::nullopt;
    return value;
}

// "90", "12.5" or "1:30".
std::optional<double> Time(std::string_view text)
{
    // Without a colon the whole text is seconds. With one, the minutes must be a whole number and
    // the seconds below 60 but may have a fraction: "1:30" gives 90 and "2:07.5" gives 127.5,
    // while "1:60" and "-1:00" are rejected.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return Seconds(text);
    const std::optional<long> minutes = Integer(text.substr(0, colon));
    const std::optional<double> seconds = Seconds(text.substr(colon + 1));
    if (!minutes || *minutes < 0 || !seconds || *seconds >= 60) return std::nullopt;
    return double(*minutes) * 60 + *seconds;
}

bool IsRelayRegister(long reg)
{
    // Linear search over the relay's register list; only registers listed there may be written by
    // "reg".
    return std::find(kAllRelayRegisters.begin(), kAllRelayRegisters.end(), reg) != kAllRelayRegisters.end();
}

// One line's event, or the reason it is not one.
std::optional<ScenarioEvent> ParseLine(const std::vector<std::string_view>& words, std::string& why)
{
    // Fields a verb does not use keep their defaults.
    ScenarioEvent event;
    const std::optional<double> at = Time(words[0]);
    if (!at || *at > kLongestTime) {
        why = "not a time: \"" + std::string(words[0]) + "\" (seconds, or minutes:seconds)";
        return std::nullopt;
    }
    event.at = *at;
    if (words.size() < 2) {
        why = "an event is missing after the time";
        return std::nullopt;
    }
    const std::string_view verb = words[1];
    const auto expect = [&](std::size_t count, const char* form) {
        // The count leaves out the time and the verb, so expect(2) needs exactly four words; extra
        // words fail as well as missing ones.
        if (words.size() == count + 2) return true;
        why = "\"" + std::string(verb) + "\" takes " + form;
        return false;
    };
    // These helpers write straight into event and set why on failure. Chained with ||, the first
    // check that fails stops the chain, and its message is the one reported.
    const auto sensor = [&](std::string_view text) {
        const std::optional<long> n = Integer(text);
        if (n && *n >= 1 && *n <= kSensorCount) {
            event.sensor = int(*n);
            return true;
        }
        why = "no sensor " + std::string(text) + " (sensors are 1 to 4)";
        return false;
    };
    const auto temperature = [&](std::string_view text) {
        const std::optional<long> t = Integer(text);
        if (t && *t >= kLowestTemperature && *t <= kHighestTemperature) {
            event.value = int(*t);
            return true;
        }
        why = "not a temperature: \"" + std::string(text) + "\" (whole degrees, -40 to 240)";
        return false;
    };
    const auto length = [&](std::string_view text) {
        const std::optional<double> s = Seconds(text);
        if (s && *s >= kShortestLength && *s <= kLongestTime) {
            event.seconds = *s;
            return true;
        }
        why = "not a length in seconds: \"" + std::string(text) + "\" (0.1 up to a day)";
        return false;
    };

    if (verb == "temp") {
        event.kind = ScenarioEvent::Kind::Temperature;
        // expect runs first so that words[2] and words[3] exist before they are read.
        if (!expect(2, "a sensor and a temperature") || !sensor(words[2]) || !temperature(words[3])) return std::nullopt;
    } else if (verb == "ramp") {
        event.kind = ScenarioEvent::Kind::Ramp;
        if (!expect(3, "a sensor, a temperature and seconds") || !sensor(words[2]) || !temperature(words[3]) ||
            !length(words[4]))
            return std::nullopt;
    } else if (verb == "fail") {
        event.kind = ScenarioEvent::Kind::Failure;
        if (!expect(2, "a sensor and on, off or failure bits 0 to 3") || !sensor(words[2])) return std::nullopt;
        const std::optional<long> bits = Integer(words[3]);
        // "on" and "off" are tested before the number, which is used only if neither matches; a
        // number is accepted from 0 up to StateFailureMask.
        if (words[3] == "on") {
            event.value = 1;
        } else if (words[3] == "off") {
            event.value = 0;
        } else if (bits && *bits >= 0 && *bits <= StateFailureMask) {
            event.value = int(*bits);
        } else {
            why = "not on, off or failure bits 0 to 3: \"" + std::string(words[3]) + "\"";
            return std::nullopt;
        }
    } else if (verb == "reg") {
        event.kind = ScenarioEvent::Kind::Register;
        if (!expect(2, "a register and a value")) return std::nullopt;
        const std::optional<long> reg = Integer(words[2]);
        const std::optional<long> value = Integer(words[3]);
        if (!reg || !IsRelayRegister(*reg)) {
            why = "the relay has no register " + std::string(words[2]);
            return std::nullopt;
        }
        // Negative values are the signed temperatures' way of writing the same 16 bits.
        if (!value || *value < -32768 || *value > 65535) {
            why = "not a 16-bit register value: \"" + std::string(words[3]) + "\"";
            return std::nullopt;
        }
        event.reg = std::uint16_t(*reg);
        event.value = int(*value);
    } else if (verb == "silence") {
        event.kind = ScenarioEvent::Kind::Silence;
        if (!expect(1, "seconds") || !length(words[2])) return std::nullopt;
    } else if (verb == "repeat") {
        event.kind = ScenarioEvent::Kind::Repeat;
        // "repeat" takes no arguments; its time alone matters.
        if (!expect(0, "nothing")) return std::nullopt;
    } else {
        why = "unknown event \"" + std::string(verb) + "\" (temp, ramp, fail, reg, silence, repeat)";
        return std::nullopt;
    }
    return event;
}

} // namespace

std::optional<Scenario> ParseScenario(std::string_view text, std::string& error)
{
    Scenario scenario;
    // number counts every line, blank and comment-only ones included, so an error names the line
    // as it appears in the text.
    int number = 0;
    double last = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still read, and a final newline ends the loop without
        // an extra empty line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // A '#' anywhere starts a comment, so an event line can carry one after its words.
        line = line.substr(0, line.find('#'));
        const std::vector<std::string_view> words = Words(line);
        if (words.empty()) continue;
        const auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why;
            return std::nullopt;
        };
        // Blank and comment-only lines were skipped above, so they may still follow "repeat".
        if (scenario.period) return fail("nothing may follow \"repeat\"");
        std::string why;
        std::optional<ScenarioEvent> event = ParseLine(words, why);
        if (!event) return fail(why);
        // Equal times are allowed, so several lines may share a moment such as 0:00.
        if (event->at < last) return fail("the time goes back (events are written in time order)");
        if (event->kind == ScenarioEvent::Kind::Repeat) {
            // A repeat at time 0 would set loopStart_ to itself and restart at index 0 without end
            // inside one Advance call.
            if (event->at < kShortestLength) return fail("\"repeat\" needs a time of 0.1 s or more after the start");
            scenario.period = event->at;
        }
        last = event->at;
        event->line = number;
        scenario.events.push_back(*event);
    }
    if (scenario.events.empty()) {
        error = "the scenario has no events";
        return std::nullopt;
    }
    return scenario;
}

ScenarioPlayer::ScenarioPlayer(Scenario scenario) : scenario_(std::move(scenario)) {}

void ScenarioPlayer::Advance(double elapsed, RelayModel& model, FaultPlan& faults)
{
    SkipMissedRounds(elapsed);
    // Event times are relative to loopStart_. Every event due by elapsed is applied in written
    // order, however long since the last call.
    while (next_ < scenario_.events.size() && loopStart_ + scenario_.events[next_].at <= elapsed) {
        const ScenarioEvent& event = scenario_.events[next_++];
        // Ramps and silence are brought to the event's moment first, so that a ramp that starts
        // where another ends starts from the end point, however late this call comes.
        Settle(loopStart_ + event.at, model, faults);
        // A Repeat event moves loopStart_ and resets next_. The loop condition then sees the new
        // round at once, so its first events play in this same call if elapsed has reached them.
        Apply(event, loopStart_, model, faults);
    }
    // Brings ramps and silence up to the caller's time, after all due events.
    Settle(elapsed, model, faults);
}

// After a stall (a suspended machine, a stopped process) the rounds missed are not played one by
// one, which could take longer than the stall itself: play goes on from the start of the last
// whole round, so that one call plays at most two rounds.
void ScenarioPlayer::SkipMissedRounds(double elapsed)
{
    if (!scenario_.period) return;
    // Example: period 150, loopStart_ 0 and elapsed 620 give floor(4.13) - 1 = 3. loopStart_ moves
    // to 450, the round from 450 plays, and its repeat moves play to 600. Within two periods of
    // loopStart_, nothing is skipped.
    const double missed = std::floor((elapsed - loopStart_) / *scenario_.period) - 1;
    if (missed < 1) return;
    loopStart_ += missed * *scenario_.period;
    next_ = 0;
    // Ramps under way belong to skipped rounds; replaying from index 0 starts the current round's
    // own ramps afresh.
    ramps_.clear();
}

void ScenarioPlayer::Settle(double now, RelayModel& model, FaultPlan& faults)
{
    for (auto ramp = ramps_.begin(); ramp != ramps_.end();) {
        // share is the ramp's fraction done, clamped to 0..1. Example: 22 to 55 over 15 s, 6 s in,
        // gives 22 + 33 * 0.4 = 35.2, rounded to 35. Ramp lengths are at least 0.1 s, so end never
        // equals start.
        const double share = std::clamp((now - ramp->start) / (ramp->end - ramp->start), 0.0, 1.0);
        model.SetTemperature(ramp->sensor, int(std::lround(ramp->from + (ramp->to - ramp->from) * share)));
        // A ramp is dropped only after it has written its final share of 1, so its target
        // temperature is always set.
        ramp = share >= 1.0 ? ramps_.erase(ramp) : ramp + 1;
    }
    // A later silence event overwrites silentUntil_, so the latest one decides when the line
    // speaks again.
    if (silentUntil_ && now >= *silentUntil_) {
        faults.SetSilent(false);
        silentUntil_.reset();
    }
}

void ScenarioPlayer::Apply(const ScenarioEvent& event, double loopStart, RelayModel& model, FaultPlan& faults)
{
    // Ramp starts and silence ends use the event's scheduled moment, not the caller's time, so a
    // late call does not shift them.
    const double at = loopStart + event.at;
    // At most one ramp per sensor: a new temperature or ramp on a sensor cancels the one under way
    // there.
    const auto dropRamp = [&](int sensor) {
        std::erase_if(ramps_, [sensor](const Ramp& ramp) { return ramp.sensor == sensor; });
    };
    switch (event.kind) {
    case ScenarioEvent::Kind::Temperature:
        dropRamp(event.sensor);
        model.SetTemperature(event.sensor, event.value);
        break;
    case ScenarioEvent::Kind::Ramp:
        dropRamp(event.sensor);
        // Starts from the model's current temperature, which Settle has just brought to this
        // event's moment.
        ramps_.push_back({event.sensor, at, at + event.seconds, model.Temperature(event.sensor), event.value});
        break;
    case ScenarioEvent::Kind::Failure:
        // Failure and register events leave ramps running; a sensor's ramp keeps setting its
        // temperature while it is failed.
        model.SetFailure(event.sensor, std::uint16_t(event.value));
        break;
    case ScenarioEvent::Kind::Register:
        model.Set(event.reg, std::uint16_t(event.value));
        break;
    case ScenarioEvent::Kind::Silence:
        faults.SetSilent(true);
        silentUntil_ = at + event.seconds;
        break;
    case ScenarioEvent::Kind::Repeat:
        // Ramps under way end where they are; the next round starts from its own first lines.
        ramps_.clear();
        // The next round starts at the repeat's scheduled time, not the call's, so rounds keep a
        // fixed period even when Advance comes late.
        loopStart_ = at;
        next_ = 0;
        break;
    }
}

// Parsed like any other scenario text. Its last line repeats at 2:30, a 150 s period, and its 0:00
// lines set every sensor, so each round starts from the same state.
std::string_view DayInTheLifeScenario()
{
    // Factory thresholds: ventilation on at 45, alarm at 80, trip at 90, each off again 5 below.
    return R"(# A day in the life of a Kelvo relay: four rooms over a compressed day, 2.5 minutes a round.
# Factory thresholds: ventilation from 45 °C, alarm from 80, trip from 90, each off 5 below.
0:00   reg 264 2        # ventilation on every channel, so each sensor can show it
0:00   temp 1 22        # night: room 1 cool
0:00   temp 2 47        #        room 2 ventilated
0:00   temp 3 83        #        room 3 in alarm
0:00   temp 4 93        #        room 4 tripped (and in alarm, and ventilated)
0:00   fail 1 off
0:00   fail 2 off
0:00   fail 3 off
0:00   fail 4 off
0:08   ramp 4 30 20     # the night shift clears room 4
0:10   ramp 1 55 15     # morning: room 1 warms up, its fans start
0:12   ramp 3 40 12     # room 3 cools, its alarm and fans stop
0:25   ramp 1 96 20     # noon: room 1 overheats, alarm, then trip
0:25   fail 2 on        # sensor 2's wire is pulled
0:40   fail 2 off
0:45   ramp 1 21 30     # afternoon: room 1 cools back down
0:50   ramp 2 85 20     # room 2 heats into alarm
0:55   fail 4 2         # sensor 4 shorts
1:05   fail 4 off
1:10   ramp 2 92 8      # and trips
1:20   ramp 2 30 25     # evening: room 2 recovers
1:20   ramp 3 91 20     # room 3 trips
1:30   fail 1 on        # sensor 1 fails for a while
1:40   fail 1 off
1:45   ramp 3 83 15     # room 3 back to alarm
1:50   fail 3 on
2:00   fail 3 off
2:00   ramp 4 93 15     # room 4 heats up for the night
2:05   ramp 1 22 10
2:05   ramp 2 47 10
2:30   repeat
)";
}

} // namespace kelvo::sim
