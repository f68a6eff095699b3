#include "poll_cycle.h"

#include <utility>

namespace kelvo {

namespace {

// One read and its step: a value is shown before the outcome is told, a failure told first.
template <class Show>
bool Step(const PollCycleSteps& steps, std::uint16_t registerAddress, Show&& show)
{
    if (!steps.mayRead())
        return false;
    const std::optional<std::uint16_t> value = steps.read(registerAddress);
    if (value) {
        show(value);
        steps.answered(true);
    } else {
        steps.answered(false);
        show(std::nullopt);
    }
    return true;
}

template <class Decode>
auto Decoded(const std::optional<std::uint16_t>& raw, Decode decode) -> std::optional<decltype(decode(*raw))>
{
    if (!raw)
        return std::nullopt;
    return decode(*raw);
}

bool PlainStep(const PollCycleSteps& steps, RelayRegister reg)
{
    return Step(steps, Address(reg),
                [&](const std::optional<std::uint16_t>& raw) { steps.plain(reg, Decoded(raw, DecodePlain)); });
}

bool SensorBlock(const PollCycleSteps& steps, int sensor)
{
    return Step(steps, SensorTempRegister(sensor),
                [&](const std::optional<std::uint16_t>& raw) {
                    steps.temperature(sensor, Decoded(raw, DecodeTemperature));
                })
        && Step(steps, SensorMaxTempRegister(sensor),
                [&](const std::optional<std::uint16_t>& raw) {
                    steps.maxTemperature(sensor, Decoded(raw, DecodeTemperature));
                })
        && Step(steps, SensorStateRegister(sensor), [&](const std::optional<std::uint16_t>& raw) {
               steps.sensorState(sensor, Decoded(raw, DecodeState));
           });
}

} // namespace

bool RunPollCycle(const PollCycleSteps& steps)
{
    const auto ventMode = [&](const std::optional<std::uint16_t>& raw) {
        steps.ventMode(Decoded(raw, DecodeVentMode));
    };
    const bool settingsRead = PlainStep(steps, RelayRegister::AlarmOnTemp) && PlainStep(steps, RelayRegister::AlarmDiff)
        && PlainStep(steps, RelayRegister::TripOnTemp) && PlainStep(steps, RelayRegister::TripDiff)
        && Step(steps, Address(RelayRegister::VentMode), ventMode) && PlainStep(steps, RelayRegister::VentOnTemp)
        && PlainStep(steps, RelayRegister::VentDiff);
    if (!settingsRead)
        return false;
    for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
        const bool read = Step(steps, SensorEnabledRegister(sensor),
                               [&](const std::optional<std::uint16_t>& raw) { steps.sensorEnabled(sensor, raw); });
        if (!read)
            return false;
    }
    if (!PlainStep(steps, RelayRegister::RelayDelay))
        return false;
    for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
        if (steps.sensorChecked(sensor) && !SensorBlock(steps, sensor))
            return false;
    }
    return true;
}

} // namespace kelvo
