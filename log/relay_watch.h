// One relay on the line as kelvo-log watches it: the program's poll cycle run against it, what
// the cycle brought, and the alarm episodes that begin and end with it.
#pragma once

#include "alarm_decision.h"
#include "read_failure.h"
#include "relay_decode.h"
#include "relay_register_table.h"

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::log {

// The alarm kinds that have a threshold and a differential on the relay (trip, alarm and
// ventilation), indexed by AlarmKind: the first kinds.
inline constexpr int kThresholdKindCount = int(std::count_if(kRelayRegisterTable.begin(), kRelayRegisterTable.end(),
    [](const RelayRegisterInfo& info) { return info.limit == Limit::Threshold; }));
static_assert([] {
    for (int kind = 0; kind < kThresholdKindCount; ++kind) {
        if (!HasLimitRegister(Limit::Threshold, AlarmKind(kind)) || !HasLimitRegister(Limit::Differential, AlarmKind(kind)))
            return false;
    }
    return true;
}());

// What one cycle brought of one relay; a sensor whose block was not read, or whose read failed,
// has nothing in its place, and so has a threshold whose read failed.
struct CycleRecord {
    int address = 0;
    std::chrono::system_clock::time_point time; // when the cycle began
    std::chrono::steady_clock::duration length{};
    std::array<std::optional<int>, kSensorCount> temperature;
    std::array<std::optional<int>, kSensorCount> maximum;
    std::array<std::optional<AlarmStates>, kSensorCount> states;
    std::array<std::optional<int>, kThresholdKindCount> threshold;    // switch-on temperature
    std::array<std::optional<int>, kThresholdKindCount> differential; // switch-off is threshold minus this
    // The relay's settings as the cycle read them: thresholds, differentials and the relay delay
    // by register (a register whose read failed is missing), the ventilation mode, and the
    // sensors' SensorEnabled values.
    std::map<RelayRegister, int> plain;
    std::optional<VentModeDisplay> ventMode;
    std::array<std::optional<bool>, kSensorCount> sensorEnabled;
    int reads = 0;
    int failedReads = 0;
    std::array<int, kReadFailureCount> failedBy{}; // failedReads by ReadFailure

    bool Answered() const { return reads > failedReads; }
};

enum class EpisodeEdge { Start, End };

struct EpisodeEvent {
    int sensor = 0;
    AlarmKind kind = AlarmKind::Trip;
    EpisodeEdge edge = EpisodeEdge::Start;
};

// Lower-case English names of the kinds, for files, labels and lines.
const char* KindName(AlarmKind kind);

class RelayWatch {
public:
    using Read = std::function<std::optional<std::uint16_t>(std::uint16_t registerAddress)>;
    // Asked right after each read that brought no value; none counts every failure as Unknown.
    using WhyFailed = std::function<ReadFailure()>;

    explicit RelayWatch(int address) : address_(address) {}

    int Address() const { return address_; }

    // One cycle through `read`; nothing when `stopRequested` ended it before its last read.
    std::optional<CycleRecord> Poll(const Read& read, const std::function<bool()>& stopRequested,
                                    const WhyFailed& whyFailed = {});

    // The episodes that began or ended with this cycle, in the order the states are evaluated:
    // an episode of a kind begins with a read that shows it and ends with a read that does not;
    // a cycle that did not read the sensor's state leaves it as it was.
    std::vector<EpisodeEvent> Episodes(const CycleRecord& record);

private:
    int address_;
    // The check state of the program's sensor check boxes: set by each read of SensorEnabled,
    // left alone when that read fails. Nothing is read of a sensor before its first such read.
    std::array<bool, kSensorCount> sensorChecked_{};
    std::array<std::array<int, kAlarmKindCount>, kSensorCount> episodeOpen_{};
};

} // namespace kelvo::log
