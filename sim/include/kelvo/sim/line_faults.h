// Faults the line emulator puts on the relay's answers, on request. Thread-safe.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>

namespace kelvo::sim {

enum class AnswerFault {
    Lose,        // the answer never reaches the port
    CorruptByte, // one byte before the CRC is changed, so the CRC no longer matches
    WrongSlave,  // byte 0 names another slave address, with a CRC that matches it
    Late,        // the answer starts FaultTiming::lateDelay later than it would have
    Split,       // FaultTiming::splitPause of silence in the middle of the answer
};

struct FaultTiming {
    // Longer than the reader waits for an answer, so the late bytes are still queued on the
    // port when the next request goes out.
    std::chrono::milliseconds lateDelay{400};
    // Longer than the reader's end-of-frame silence, so a reader cuts the answer in two.
    std::chrono::milliseconds splitPause{30};
};

class FaultPlan {
public:
    // The next `answers` answers get `fault` (kUntilCleared: every answer until Clear).
    // Faults injected one after another are used in that order.
    void Inject(AnswerFault fault, int answers = 1);
    // While silent, requests never reach the device and nothing is answered.
    void SetSilent(bool silent);
    void SetTiming(const FaultTiming& timing);
    // Drops every pending fault and ends silence.
    void Clear();

    bool Silent() const;
    FaultTiming Timing() const;
    // The fault for the answer about to go out, if any; used up as it is taken.
    std::optional<AnswerFault> TakeNext();

private:
    struct Pending {
        AnswerFault fault;
        int remaining;
    };

    mutable std::mutex mutex_;
    std::deque<Pending> pending_;
    bool silent_ = false;
    FaultTiming timing_;
};

} // namespace kelvo::sim
