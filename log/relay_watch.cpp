/*
 * Names alarm kinds and read failures in lower case, runs one relay's poll cycle, and tracks its
 * alarm episodes. Poll fills a CycleRecord through the callbacks of a PollCycleSteps handed to
 * RunPollCycle. Each read is counted, and on failure its cause is asked of `whyFailed`; each value
 * goes to its slot in the record. Episodes runs each sensor's states through DecideAlarmActions
 * and keeps, between calls, whether an episode is open per sensor and kind.
 */
#include "relay_watch.h"

#include "poll_cycle.h"

namespace kelvo::log {

const char* KindName(AlarmKind kind)
{
    switch (kind) {
    case AlarmKind::Trip:
        return "trip";
    case AlarmKind::Alarm:
        return "alarm";
    case AlarmKind::Ventilation:
        return "ventilation";
    case AlarmKind::Failure:
        return "failure";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

const char* ReadFailureName(ReadFailure failure)
{
    switch (failure) {
    case ReadFailure::NoAnswer:
        return "no_answer";
    case ReadFailure::Damaged:
        return "damaged";
    case ReadFailure::Exception:
        return "exception";
    case ReadFailure::PortGone:
        return "port_gone";
    case ReadFailure::ConnectionLost:
        return "connection_lost";
    case ReadFailure::Unknown:
        return "unknown";
    }
    return "";
}

std::optional<CycleRecord> RelayWatch::Poll(const Read& read, const std::function<bool()>& stopRequested,
                                            const WhyFailed& whyFailed)
{
    CycleRecord record;
    record.address = address_;
    // Wall time stamps the record, while the steady clock measures its length, so a clock step
    // does not change the length.
    record.time = std::chrono::system_clock::now();
    const auto began = std::chrono::steady_clock::now();
    const auto index = [](int sensor) { return static_cast<std::size_t>(sensor - 1); };

    PollCycleSteps steps;
    // Asked before each read; when a stop is requested, RunPollCycle's false return makes Poll
    // bring nothing.
    steps.mayRead = [&] { return !stopRequested(); };
    steps.read = read;
    steps.answered = [&](bool answered) {
        ++record.reads;
        if (answered)
            return;
        ++record.failedReads;
        // whyFailed is asked at once, before the next read changes what it reports. Without one,
        // three failed reads count 3 under Unknown.
        ++record.failedBy[static_cast<std::size_t>(whyFailed ? whyFailed() : ReadFailure::Unknown)];
    };
    steps.plain = [&](RelayRegister reg, std::optional<int> value) {
        if (value)
            record.plain[reg] = *value;
        // A threshold or differential register also fills its per-kind slot, indexed by the kind
        // it limits; a failed read leaves that slot empty.
        const RelayRegisterInfo& info = *FindRegister(kelvo::Address(reg));
        if (info.limit == Limit::Threshold)
            record.threshold[static_cast<std::size_t>(info.limitOf)] = value;
        else if (info.limit == Limit::Differential)
            record.differential[static_cast<std::size_t>(info.limitOf)] = value;
    };
    steps.ventMode = [&](std::optional<VentModeDisplay> display) { record.ventMode = display; };
    steps.sensorEnabled = [&](int sensor, std::optional<std::uint16_t> raw) {
        if (raw) {
            // Kept across cycles: a failed read leaves the last known check state, which
            // sensorChecked then gives this cycle.
            sensorChecked_[index(sensor)] = DecodeSensorEnabled(*raw);
            record.sensorEnabled[index(sensor)] = DecodeSensorEnabled(*raw);
        }
    };
    steps.sensorChecked = [&](int sensor) { return sensorChecked_[index(sensor)]; };
    steps.temperature = [&](int sensor, std::optional<int> celsius) { record.temperature[index(sensor)] = celsius; };
    steps.maxTemperature = [&](int sensor, std::optional<int> celsius) { record.maximum[index(sensor)] = celsius; };
    steps.sensorState = [&](int sensor, std::optional<AlarmStates> states) { record.states[index(sensor)] = states; };
    if (!RunPollCycle(steps))
        return std::nullopt;
    record.length = std::chrono::steady_clock::now() - began;
    return record;
}

std::vector<EpisodeEvent> RelayWatch::Episodes(const CycleRecord& record)
{
    std::vector<EpisodeEvent> events;
    for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
        const std::optional<AlarmStates>& states = record.states[static_cast<std::size_t>(sensor - 1)];
        for (AlarmKind kind : kAlarmEvaluationOrder) {
            // Holds the appStarted of the previous call and is fed back, so DecideAlarmActions
            // knows an episode is under way.
            int& open = episodeOpen_[static_cast<std::size_t>(sensor - 1)][static_cast<std::size_t>(kind)];
            const KindReading reading = ReadingOf(states, kind);
            // The program's rule for starting an application once per episode, with the
            // application toggle on: its start is the episode's start.
            const AlarmDecision decision = DecideAlarmActions(reading, 0, 1, open);
            // With open 0, a start decision gives Start. With open nonzero and appStarted back to
            // 0, the result is End; otherwise there is no event.
            if (decision.startApplication)
                events.push_back({sensor, kind, EpisodeEdge::Start});
            else if (open != 0 && decision.appStarted == 0)
                events.push_back({sensor, kind, EpisodeEdge::End});
            open = decision.appStarted;
        }
    }
    return events;
}

} // namespace kelvo::log
