// libFuzzer target: any text as a scenario file. Nothing may crash; a text that is refused says
// on which line and why; a scenario that parses holds only what the format allows (times in
// order within a day, sensors 1 to 4, temperatures -40 to 240, failure bits 0 to 3, the relay's
// own registers, 16-bit values, lengths of 0.1 s up to a day, "repeat" last and 0.1 s or more
// after the start). Played on a relay model over any run of moments (the input's steps, stalls of
// up to a week among them), every call ends and, unless the scenario writes a temperature register
// itself, no sensor leaves -40 to 240.
//
// Input: byte 0 is how many of the last bytes are the play's steps (up to 32); the rest is the text.
#include "kelvo/sim/line_faults.h"
#include "kelvo/sim/relay_model.h"
#include "kelvo/sim/scenario.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace kelvo;
using namespace kelvo::sim;

// A broken property names its line before the abort that libFuzzer reports.
void Require(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "%s:%d: the property does not hold\n", __FILE__, line);
        std::abort();
    }
}

bool IsTemperatureRegister(std::uint16_t reg)
{
    for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
        if (reg == SensorTempRegister(sensor))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t stepCount = std::min<std::size_t>(data[0] % 33, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1 - stepCount);
    const std::uint8_t* steps = data + size - stepCount;

    std::string error;
    const std::optional<Scenario> scenario = ParseScenario(text, error);
    if (!scenario) {
        Require(error == "the scenario has no events" || error.starts_with("line "));
        return 0;
    }
    Require(!scenario->events.empty());
    double last = 0;
    int lastLine = 0;
    bool writesTemperature = false;
    for (std::size_t i = 0; i < scenario->events.size(); ++i) {
        const ScenarioEvent& event = scenario->events[i];
        Require(event.at >= last && event.at <= 24 * 3600);
        Require(event.line > lastLine);
        last = event.at;
        lastLine = event.line;
        switch (event.kind) {
        case ScenarioEvent::Kind::Temperature:
        case ScenarioEvent::Kind::Ramp:
            Require(event.sensor >= 1 && event.sensor <= kSensorCount);
            Require(event.value >= -40 && event.value <= 240);
            if (event.kind == ScenarioEvent::Kind::Ramp)
                Require(event.seconds >= 0.1 && event.seconds <= 24 * 3600);
            break;
        case ScenarioEvent::Kind::Failure:
            Require(event.sensor >= 1 && event.sensor <= kSensorCount);
            Require(event.value >= 0 && event.value <= StateFailureMask);
            break;
        case ScenarioEvent::Kind::Register:
            Require(std::find(kAllRelayRegisters.begin(), kAllRelayRegisters.end(), event.reg) !=
                    kAllRelayRegisters.end());
            Require(event.value >= -32768 && event.value <= 65535);
            writesTemperature = writesTemperature || IsTemperatureRegister(event.reg);
            break;
        case ScenarioEvent::Kind::Silence:
            Require(event.seconds >= 0.1 && event.seconds <= 24 * 3600);
            break;
        case ScenarioEvent::Kind::Repeat:
            Require(i + 1 == scenario->events.size());
            Require(scenario->period && *scenario->period == event.at && event.at >= 0.1);
            break;
        }
    }
    Require(scenario->period.has_value() == (scenario->events.back().kind == ScenarioEvent::Kind::Repeat));

    RelayModel model(false, 1);
    FaultPlan faults;
    ScenarioPlayer player(*scenario);
    double elapsed = 0;
    for (std::size_t i = 0; i < stepCount; ++i) {
        // Mostly the tool's steps of a fraction of a second; now and then a stall.
        const std::uint8_t step = steps[i];
        elapsed += step < 200 ? step * 0.05 : step < 250 ? (step - 199) * 60.0 : (step - 249) * 86400.0;
        player.Advance(elapsed, model, faults);
        if (!writesTemperature) {
            for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
                const int celsius = model.Temperature(sensor);
                Require(celsius >= -40 && celsius <= 240);
            }
        }
    }
    return 0;
}
