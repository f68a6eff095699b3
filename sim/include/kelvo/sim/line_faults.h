// Faults the line emulator puts on the relay's answers, on request. Thread-safe.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <random>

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

// Shares of answers (0 to 1 each, together at most 1) that get a fault at random, for a line
// that misbehaves now and then rather than at a planned moment.
struct FaultRates {
    double lose = 0;
    double corrupt = 0;
    double late = 0;
};

class FaultPlan {
public:
    // Answers with no injected fault pending get one at these rates; `seed` makes a run repeatable.
    void SetRates(const FaultRates& rates, std::uint32_t seed = 1);
    // The next `answers` answers get `fault` (kUntilCleared: every answer until Clear).
    // Faults injected one after another are used in that order.
    void Inject(AnswerFault fault, int answers = 1);
    // While silent, requests never reach the device and nothing is answered.
    void SetSilent(bool silent);
    void SetTiming(const FaultTiming& timing);
    // Drops every pending fault, the rates, and ends silence.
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
    FaultRates rates_;
    std::mt19937 random_;
};

} // namespace kelvo::sim
