/*
 * Simulates a temperature relay's register map: sensor readings, their maxima, and per-sensor
 * state bits derived from trip, alarm and ventilation thresholds with hysteresis. The public
 * methods take the mutex. Handle, Get and Temperature first run the drift clock forward so
 * readings catch up with elapsed time. Each change to a setting, temperature or enable flag is
 * followed by EvaluateLocked, which recomputes the state bits. Modbus requests enter through
 * Handle, while Set lets the simulator itself write any register, turning state and temperature
 * registers into pinning and sampling.
 */
#include "kelvo/sim/relay_model.h"

#include <algorithm>

namespace kelvo::sim {

namespace {

// Settings a relay leaves the factory with, and sensors at room temperature.
constexpr std::uint16_t kFactoryAlarmOn = 80;
constexpr std::uint16_t kFactoryTripOn = 90;
constexpr std::uint16_t kFactoryVentOn = 45;
constexpr std::uint16_t kFactoryDifferential = 5;
constexpr std::uint16_t kFactoryVentMode = 1;
constexpr std::uint16_t kFactoryRelayDelay = 3;
// Sensor n uses index n - 1: sensor 1 starts at 21 with a recorded maximum of 25.
constexpr int kInitialTemperature[kSensorCount] = {21, 24, 26, 28};
constexpr int kInitialMaximum[kSensorCount] = {25, 27, 29, 31};

// The built-in drift keeps the sensors inside a room's range.
constexpr int kDriftLowest = 20;
constexpr int kDriftHighest = 30;

// Ventilation mode codes and the channels (sensors) each one ventilates.
constexpr std::uint16_t kVentModeHighest = 3;
// Mode 1 ventilates sensors 1 to 3, mode 2 all four, mode 3 only sensor 4; mode 0 ventilates none.
bool Ventilates(std::uint16_t ventMode, int sensor)
{
    switch (ventMode) {
    case 1: return sensor <= 3;
    case 2: return true;
    case 3: return sensor == 4;
    default: return false;
    }
}

// Raw and Celsius are two's-complement inverses: -5 becomes 65531 and reads back as -5.
std::uint16_t Raw(int celsius) { return static_cast<std::uint16_t>(celsius); }
int Celsius(std::uint16_t raw) { return static_cast<std::int16_t>(raw); }

// Returns the 1-based sensor whose register in `family` is `reg`, or 0 when none is, so callers
// can test the result in an if.
int SensorOf(std::uint16_t reg, std::uint16_t (*family)(int))
{
    for (int n = 1; n <= kSensorCount; ++n) {
        if (family(n) == reg) return n;
    }
    return 0;
}

// Read-only only toward Modbus writes; Set still reaches these registers.
bool IsReadOnly(std::uint16_t reg)
{
    return SensorOf(reg, SensorStateRegister) != 0 || SensorOf(reg, SensorTempRegister) != 0;
}

// A kind switches on at or above its temperature, off at or below temperature minus
// differential, and keeps its state in between.
std::uint16_t WithHysteresis(std::uint16_t bits, std::uint16_t bit, int celsius, int on, int differential)
{
    // For example, with on 80 and differential 5: 80 sets the bit, 77 keeps its state, 75 clears
    // it. With a differential of 0, a temperature equal to `on` sets the bit because this test
    // comes first.
    if (celsius >= on) return bits | bit;
    if (celsius <= on - differential) return bits & ~bit;
    return bits;
}

} // namespace

RelayModel::RelayModel(bool drift, std::uint32_t seed)
    : drift_(drift), random_(seed), nextDriftStep_(Clock::now() + kDriftPeriod)
{
    // Every known register is created first, so contains() later knows the whole map; the factory
    // values then overwrite some of them.
    for (std::uint16_t reg : kAllRelayRegisters) registers_[reg] = 0;
    registers_[Address(RelayRegister::AlarmOnTemp)] = kFactoryAlarmOn;
    registers_[Address(RelayRegister::AlarmDiff)] = kFactoryDifferential;
    registers_[Address(RelayRegister::TripOnTemp)] = kFactoryTripOn;
    registers_[Address(RelayRegister::TripDiff)] = kFactoryDifferential;
    registers_[Address(RelayRegister::VentMode)] = kFactoryVentMode;
    registers_[Address(RelayRegister::VentOnTemp)] = kFactoryVentOn;
    registers_[Address(RelayRegister::VentDiff)] = kFactoryDifferential;
    registers_[Address(RelayRegister::RelayDelay)] = kFactoryRelayDelay;
    for (int n = 1; n <= kSensorCount; ++n) {
        registers_[SensorEnabledRegister(n)] = 1;
        registers_[SensorTempRegister(n)] = Raw(kInitialTemperature[n - 1]);
        registers_[SensorMaxTempRegister(n)] = Raw(kInitialMaximum[n - 1]);
    }
    // Derives the starting state bits from the initial temperatures; at 21 to 28 degrees every
    // threshold is above, so all bits start clear.
    EvaluateLocked();
}

DeviceReply RelayModel::Handle(std::uint8_t function, std::uint16_t reg, std::uint16_t word)
{
    // The function is checked before the lock and before injected exceptions, so an injected
    // exception never hides an unsupported function.
    if (function != kReadHoldingRegisters && function != kWriteSingleRegister) return {kIllegalFunction};
    std::lock_guard lock(mutex_);
    AdvanceDriftLocked();
    // Injected exceptions are consulted before the address check, so they apply even to registers
    // outside the map.
    if (auto code = TakeExceptionLocked(reg)) return {*code};
    if (!registers_.contains(reg)) return {kIllegalDataAddress};
    if (function == kReadHoldingRegisters) {
        // Only single-register reads are served: any other count is answered with illegal data
        // value.
        if (word != 1) return {kIllegalDataValue};
        return {0, ValueLocked(reg)};
    }
    if (IsReadOnly(reg)) return {kIllegalDataAddress};
    return WriteLocked(reg, word);
}

DeviceReply RelayModel::WriteLocked(std::uint16_t reg, std::uint16_t value)
{
    // Only the ventilation mode is range-checked; other registers take any value, and the reply
    // echoes the value written.
    if (reg == Address(RelayRegister::VentMode) && value > kVentModeHighest) return {kIllegalDataValue};
    Stored(reg) = value;
    EvaluateLocked();
    return {0, value};
}

std::uint16_t RelayModel::Get(std::uint16_t reg)
{
    std::lock_guard lock(mutex_);
    AdvanceDriftLocked();
    return registers_.contains(reg) ? ValueLocked(reg) : 0;
}

bool RelayModel::Set(std::uint16_t reg, std::uint16_t value)
{
    // These branches return before the lock below is taken, because PinState and SetTemperature
    // take it themselves.
    if (int n = SensorOf(reg, SensorStateRegister)) {
        PinState(n, value);
        return true;
    }
    if (int n = SensorOf(reg, SensorTempRegister)) {
        SetTemperature(n, Celsius(value));
        return true;
    }
    std::lock_guard lock(mutex_);
    // An unknown register is refused, with false and nothing stored.
    if (!registers_.contains(reg)) return false;
    Stored(reg) = value;
    EvaluateLocked();
    return true;
}

void RelayModel::SetTemperature(int sensor, int celsius)
{
    std::lock_guard lock(mutex_);
    SampleLocked(sensor, celsius);
    EvaluateLocked();
}

int RelayModel::Temperature(int sensor)
{
    std::lock_guard lock(mutex_);
    AdvanceDriftLocked();
    return Celsius(Stored(SensorTempRegister(sensor)));
}

void RelayModel::SetFailure(int sensor, std::uint16_t bits)
{
    std::lock_guard lock(mutex_);
    // The sensor number is 1-based, and only the failure-mask bits are kept.
    sensors_[sensor - 1].failure = bits & StateFailureMask;
}

void RelayModel::PinState(int sensor, std::optional<std::uint16_t> value)
{
    std::lock_guard lock(mutex_);
    sensors_[sensor - 1].pinned = value;
}

void RelayModel::SetDrift(bool on)
{
    std::lock_guard lock(mutex_);
    // Restarting drift schedules the next step one period from now, so the time spent off is not
    // replayed as a burst of steps.
    if (on && !drift_) nextDriftStep_ = Clock::now() + kDriftPeriod;
    drift_ = on;
}

void RelayModel::InjectException(std::uint16_t reg, std::uint8_t code, int answers)
{
    std::lock_guard lock(mutex_);
    // Replaces any earlier injection for the same register.
    exceptions_[reg] = {code, answers};
}

void RelayModel::ClearExceptions()
{
    std::lock_guard lock(mutex_);
    exceptions_.clear();
}

std::uint16_t& RelayModel::Stored(std::uint16_t reg) { return registers_.at(reg); }

std::uint16_t RelayModel::ValueLocked(std::uint16_t reg)
{
    if (int n = SensorOf(reg, SensorStateRegister)) {
        const SensorCondition& sensor = sensors_[n - 1];
        // A pinned value is returned as is; otherwise failure bits are ORed onto the evaluated
        // bits, so they never feed the hysteresis.
        return sensor.pinned.value_or(sensor.evaluated | sensor.failure);
    }
    return Stored(reg);
}

// One measurement of a sensor: the maximum follows it while the sensor is in use.
void RelayModel::SampleLocked(int sensor, int celsius)
{
    Stored(SensorTempRegister(sensor)) = Raw(celsius);
    // A disabled sensor still records its temperature but leaves its maximum alone.
    if (Stored(SensorEnabledRegister(sensor)) == 0) return;
    std::uint16_t& maximum = Stored(SensorMaxTempRegister(sensor));
    // The comparison is signed: with a maximum of 25, a reading of 27 raises it to 27, while 22
    // leaves it at 25.
    maximum = Raw(std::max(Celsius(maximum), celsius));
}

void RelayModel::EvaluateLocked()
{
    const int tripOn = Stored(Address(RelayRegister::TripOnTemp));
    const int tripDiff = Stored(Address(RelayRegister::TripDiff));
    const int alarmOn = Stored(Address(RelayRegister::AlarmOnTemp));
    const int alarmDiff = Stored(Address(RelayRegister::AlarmDiff));
    const int ventOn = Stored(Address(RelayRegister::VentOnTemp));
    const int ventDiff = Stored(Address(RelayRegister::VentDiff));
    const std::uint16_t ventMode = Stored(Address(RelayRegister::VentMode));
    for (int n = 1; n <= kSensorCount; ++n) {
        std::uint16_t& bits = sensors_[n - 1].evaluated;
        // Clearing the bits of a disabled sensor means its hysteresis starts again from all-clear
        // once it is enabled.
        if (Stored(SensorEnabledRegister(n)) == 0) {
            bits = 0;
            continue;
        }
        const int celsius = Celsius(Stored(SensorTempRegister(n)));
        bits = WithHysteresis(bits, StateTripBit, celsius, tripOn, tripDiff);
        bits = WithHysteresis(bits, StateAlarmBit, celsius, alarmOn, alarmDiff);
        if (Ventilates(ventMode, n)) {
            bits = WithHysteresis(bits, StateVentilationBit, celsius, ventOn, ventDiff);
        } else {
            // A channel that the current mode does not ventilate loses its ventilation bit at
            // once, with no hysteresis.
            bits &= ~StateVentilationBit;
        }
    }
}

void RelayModel::AdvanceDriftLocked()
{
    if (!drift_) return;
    const Clock::time_point now = Clock::now();
    // Catches up on every period missed since the last call: a read three periods late applies
    // three steps.
    while (nextDriftStep_ <= now) {
        for (int n = 1; n <= kSensorCount; ++n) {
            const int current = Celsius(Stored(SensorTempRegister(n)));
            // random_() % 3 - 1 yields a step of -1, 0 or +1.
            int next = current + static_cast<int>(random_() % 3) - 1;
            // A step past a bound turns back: 30 stepping to 31 becomes 29. A sensor set outside
            // the range walks back one degree per step: 35 becomes 34, and 15 becomes 16.
            if (next > kDriftHighest) next = current - 1;
            if (next < kDriftLowest) next = current + 1;
            SampleLocked(n, next);
        }
        EvaluateLocked();
        // Advancing by the period rather than to `now` keeps the steps on a fixed grid.
        nextDriftStep_ += kDriftPeriod;
    }
}

std::optional<std::uint8_t> RelayModel::TakeExceptionLocked(std::uint16_t reg)
{
    auto found = exceptions_.find(reg);
    if (found == exceptions_.end()) return std::nullopt;
    const std::uint8_t code = found->second.code;
    // kUntilCleared is never counted down; any other count is decremented per answer and erased at
    // 0. A count of 3 gives three exception answers, and a count of 1 or less gives exactly one.
    if (found->second.remaining != kUntilCleared && --found->second.remaining <= 0) exceptions_.erase(found);
    return code;
}

} // namespace kelvo::sim
