/*
 * Runs one relay poll over the register table: every EveryCycle row in table order, then the rows
 * of each checked sensor. Each read goes through Step, which asks mayRead, reads, and routes the
 * value by register to the matching display callback. A false mayRead ends the cycle at once.
 */
#include "poll_cycle.h"

#include <utility>

namespace kelvo {

namespace {

// The decoder runs only on a present value, so a failed read stays empty whatever the decoding.
template <class Decode>
auto Decoded(const std::optional<std::uint16_t>& raw, Decode decode) -> std::optional<decltype(decode(*raw))>
{
    if (!raw)
        return std::nullopt;
    return decode(*raw);
}

// A register shown as a number: a temperature, or a setting shown as it is held.
std::optional<int> Number(const RelayRegisterInfo& info, const std::optional<std::uint16_t>& raw)
{
    // Only Temperature rows are sign-converted (0xFFD8 shows as -40); the other decodings give the
    // raw number.
    return info.decoding == Decoding::Temperature ? Decoded(raw, DecodeTemperature) : Decoded(raw, DecodePlain);
}

void Show(const PollCycleSteps& steps, const RelayRegisterInfo& info, const std::optional<std::uint16_t>& raw)
{
    switch (info.name) {
    case RelayRegister::VentMode:
        steps.ventMode(Decoded(raw, DecodeVentMode));
        return;
    case RelayRegister::SensorEnabled:
        steps.sensorEnabled(info.sensor, raw);
        return;
    case RelayRegister::SensorTemp:
        steps.temperature(info.sensor, Number(info, raw));
        return;
    case RelayRegister::SensorMaxTemp:
        steps.maxTemperature(info.sensor, Number(info, raw));
        return;
    case RelayRegister::SensorState:
        steps.sensorState(info.sensor, Decoded(raw, DecodeState));
        return;
    default:
        // The remaining rows, thresholds, differentials and the relay delay, reach `plain` under
        // their own address.
        steps.plain(RelayRegister{info.address()}, Number(info, raw));
        return;
    }
}

// One read and its step: a value is shown before the outcome is told, a failure told first.
bool Step(const PollCycleSteps& steps, const RelayRegisterInfo& info)
{
    if (!steps.mayRead())
        return false;
    const std::optional<std::uint16_t> value = steps.read(info.address());
    // With a value, the display comes before answered(true); on failure, answered(false) comes
    // before the display is cleared.
    if (value) {
        Show(steps, info, value);
        steps.answered(true);
    } else {
        steps.answered(false);
        Show(steps, info, std::nullopt);
    }
    return true;
}

} // namespace

bool RunPollCycle(const PollCycleSteps& steps)
{
    for (const RelayRegisterInfo& info : kRelayRegisterTable) {
        if (info.read == PollRead::EveryCycle && !Step(steps, info))
            return false;
    }
    // sensorChecked is asked once per sensor, after the fixed reads, so this cycle's enable step
    // can already decide it.
    for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
        if (!steps.sensorChecked(sensor))
            continue;
        // The whole table is scanned for each sensor, skipping the rows of the other sensors.
        for (const RelayRegisterInfo& info : kRelayRegisterTable) {
            if (info.read == PollRead::SensorChecked && info.sensor == sensor && !Step(steps, info))
                return false;
        }
    }
    return true;
}

} // namespace kelvo
