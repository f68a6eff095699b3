// The relay as a register machine: its 24 holding registers, temperatures that drift, maxima
// that follow them, alarm state bits evaluated from thresholds and differentials, and the
// exception answers it gives. Thread-safe: the device thread and tests call it concurrently.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>

#include "relay_register_table.h"

namespace kelvo::sim {

// Modbus function and exception codes the relay deals in.
inline constexpr std::uint8_t kReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kWriteSingleRegister = 0x06;
inline constexpr std::uint8_t kIllegalFunction = 1;
inline constexpr std::uint8_t kIllegalDataAddress = 2;
inline constexpr std::uint8_t kIllegalDataValue = 3;

// A programmed exception or fault that stays until it is cleared.
inline constexpr int kUntilCleared = -1;

// What the device answers to one request.
struct DeviceReply {
    std::uint8_t exceptionCode = 0; // 0: a normal answer
    std::uint16_t value = 0;        // a read's register value, or a write's echoed value
};

class RelayModel {
public:
    using Clock = std::chrono::steady_clock;

    // Temperatures take one drift step per period, one degree up, down or not at all.
    static constexpr std::chrono::seconds kDriftPeriod{1};

    RelayModel(bool drift, std::uint32_t seed);

    // One request as the device receives it; `word` is a read's quantity or a write's value.
    DeviceReply Handle(std::uint8_t function, std::uint16_t reg, std::uint16_t word);

    // Direct access for tests and scenarios: no validation, no programmed exceptions.
    // Get returns what a read would answer. Set on a state register pins it (see PinState);
    // on a temperature register it is SetTemperature. Both return false / 0 for a register
    // the relay does not have.
    std::uint16_t Get(std::uint16_t reg);
    bool Set(std::uint16_t reg, std::uint16_t value);

    // Sensors are numbered 1 to 4.
    void SetTemperature(int sensor, int celsius);
    int Temperature(int sensor);
    // Failure bits (within StateFailureMask) reported on top of the evaluated state.
    void SetFailure(int sensor, std::uint16_t bits);
    // A pinned state register answers exactly this value; nullopt returns it to evaluation.
    void PinState(int sensor, std::optional<std::uint16_t> value);
    void SetDrift(bool on);

    // The next `answers` requests for `reg` (reads or writes) get exception `code`;
    // kUntilCleared keeps it until ClearExceptions.
    void InjectException(std::uint16_t reg, std::uint8_t code, int answers = 1);
    void ClearExceptions();

private:
    struct SensorCondition {
        std::uint16_t evaluated = 0; // trip, alarm and ventilation bits with their hysteresis
        std::uint16_t failure = 0;
        std::optional<std::uint16_t> pinned;
    };
    struct ProgrammedException {
        std::uint8_t code;
        int remaining;
    };

    std::uint16_t& Stored(std::uint16_t reg);
    std::uint16_t ValueLocked(std::uint16_t reg);
    void SampleLocked(int sensor, int celsius);
    void EvaluateLocked();
    void AdvanceDriftLocked();
    std::optional<std::uint8_t> TakeExceptionLocked(std::uint16_t reg);
    DeviceReply WriteLocked(std::uint16_t reg, std::uint16_t value);

    std::mutex mutex_;
    std::map<std::uint16_t, std::uint16_t> registers_;
    SensorCondition sensors_[kSensorCount];
    std::map<std::uint16_t, ProgrammedException> exceptions_;
    bool drift_;
    std::mt19937 random_;
    Clock::time_point nextDriftStep_;
};

} // namespace kelvo::sim
