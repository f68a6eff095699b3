/*
 * Decides which fault the simulator applies to each relay answer. Faults queued by Inject come
 * first, each lasting a set number of answers; only when none are queued does TakeNext draw one at
 * random from the configured rates. The silent flag and timing are kept alongside for other code
 * to read. Every method takes the same mutex, so setting faults and drawing them may happen on
 * different threads.
 */
#include "kelvo/sim/line_faults.h"

#include "kelvo/sim/relay_model.h"

namespace kelvo::sim {

void FaultPlan::Inject(AnswerFault fault, int answers)
{
    std::lock_guard lock(mutex_);
    // A count of zero, or any count below kUntilCleared, queues nothing.
    if (answers == 0 || answers < kUntilCleared) return;
    pending_.push_back({fault, answers});
}

void FaultPlan::SetRates(const FaultRates& rates, std::uint32_t seed)
{
    std::lock_guard lock(mutex_);
    rates_ = rates;
    random_.seed(seed);
}

void FaultPlan::SetSilent(bool silent)
{
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void FaultPlan::SetTiming(const FaultTiming& timing)
{
    std::lock_guard lock(mutex_);
    timing_ = timing;
}

void FaultPlan::Clear()
{
    std::lock_guard lock(mutex_);
    pending_.clear();
    silent_ = false;
    // Timing and the random generator's state are left as they were.
    rates_ = {};
}

bool FaultPlan::Silent() const
{
    std::lock_guard lock(mutex_);
    return silent_;
}

FaultTiming FaultPlan::Timing() const
{
    std::lock_guard lock(mutex_);
    return timing_;
}

std::optional<AnswerFault> FaultPlan::TakeNext()
{
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
        // With all rates at zero, no random number is drawn.
        if (rates_.lose + rates_.corrupt + rates_.late <= 0) return std::nullopt;
        const double draw = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
        // The rates split [0,1) in turn: with lose 0.1, corrupt 0.2 and late 0.1, a draw of 0.25
        // gives CorruptByte, and 0.45 gives no fault.
        if (draw < rates_.lose) return AnswerFault::Lose;
        if (draw < rates_.lose + rates_.corrupt) return AnswerFault::CorruptByte;
        if (draw < rates_.lose + rates_.corrupt + rates_.late) return AnswerFault::Late;
        return std::nullopt;
    }
    Pending& next = pending_.front();
    const AnswerFault fault = next.fault;
    // A fault queued with kUntilCleared never leaves the front, so faults queued behind it wait
    // until Clear.
    if (next.remaining != kUntilCleared && --next.remaining == 0) pending_.pop_front();
    return fault;
}

} // namespace kelvo::sim
