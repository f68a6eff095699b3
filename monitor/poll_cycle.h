// One poll cycle of the relay: which registers are read, in which order, what each value means,
// and what a failed read stands for. The caller supplies the read and is told each step's
// outcome; nothing here knows of windows, threads or files, so the program's worker and kelvo-log
// poll the relay in exactly the same way.
#pragma once

#include "relay_decode.h"
#include "relay_register_table.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace kelvo {

// Every step is told its value, or nothing when its read brought none (no valid answer, or a
// device exception, which carries no value). Sensors are numbered 1 to 4.
struct PollCycleSteps {
    // Asked before every read; false ends the cycle there (a stop request).
    std::function<bool()> mayRead;
    // One function 03 transaction of one register; nothing when no value came.
    std::function<std::optional<std::uint16_t>(std::uint16_t registerAddress)> read;
    // Every read's outcome: after the step's display of a value, before the step's failure action.
    std::function<void(bool answered)> answered;

    // The settings shown as numbers: thresholds, differentials, the relay delay.
    std::function<void(RelayRegister reg, std::optional<int> value)> plain;
    std::function<void(std::optional<VentModeDisplay> display)> ventMode;
    // The raw value, which the graph takes as its series flag.
    std::function<void(int sensor, std::optional<std::uint16_t> raw)> sensorEnabled;
    // Whether sensor n's block is read: the check state as the enable step, or the user, left it.
    std::function<bool(int sensor)> sensorChecked;
    std::function<void(int sensor, std::optional<int> celsius)> temperature;
    std::function<void(int sensor, std::optional<int> celsius)> maxTemperature;
    std::function<void(int sensor, std::optional<AlarmStates> states)> sensorState;
};

// The cycle's fixed reads, and the reads of one checked sensor's block.
inline constexpr int kFixedReadCount = int(std::count_if(kRelayRegisterTable.begin(), kRelayRegisterTable.end(),
    [](const RelayRegisterInfo& info) { return info.read == PollRead::EveryCycle; }));
inline constexpr int kSensorBlockReads = int(std::count_if(kRelayRegisterTable.begin(), kRelayRegisterTable.end(),
    [](const RelayRegisterInfo& info) { return info.read == PollRead::SensorChecked && info.sensor == 1; }));

// Runs one cycle over the register table: its fixed reads in the table's order, then the blocks
// of the checked sensors. False when it ended at a stop request, true when it ran to its end.
bool RunPollCycle(const PollCycleSteps& steps);

} // namespace kelvo
