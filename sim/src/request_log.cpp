/*
 * Formats request records as one-line descriptions and keeps the most recent ones in a bounded
 * queue guarded by a mutex. Add first passes each record to the observer while holding only
 * observerMutex_. It then appends the record under mutex_, drops the oldest once kCapacity is
 * reached, and wakes any thread blocked in WaitForCount. Records hands back a copy, so callers can
 * read it without holding either lock.
 */
#include "kelvo/sim/request_log.h"

#include "kelvo/sim/relay_model.h"

namespace kelvo::sim {

namespace {

// Values outside the listed enumerators give an empty string, so nothing readable follows the
// comma.
const char* FaultText(AnswerFault fault)
{
    switch (fault) {
    case AnswerFault::Lose: return "lost";
    case AnswerFault::CorruptByte: return "corrupted";
    case AnswerFault::WrongSlave: return "from another slave";
    case AnswerFault::Late: return "late";
    case AnswerFault::Split: return "split";
    }
    return "";
}

std::string AnswerText(const RequestRecord& record)
{
    switch (record.outcome) {
    case Outcome::Ignored: return "ignored (another slave)";
    case Outcome::NotUnderstood:
        // Counts are shown only when the bytes the slave heard differ from those sent, or when a
        // character had an error; otherwise the text is the plain form.
        if (record.heard == record.bytes && record.characterErrors == 0) return "not understood";
        return "not understood (heard as " + std::to_string(record.heard.size()) + " bytes, " +
               std::to_string(record.characterErrors) + " with framing or parity errors)";
    case Outcome::Silenced: return "silent";
    case Outcome::Answered: break;
    }
    // A nonzero exception code replaces the value, and any line fault follows after a comma, e.g.
    // "123, split" or "exception 3, late".
    std::string text = record.exceptionCode != 0 ? "exception " + std::to_string(record.exceptionCode)
                                                 : std::to_string(record.answerValue);
    if (record.fault) text += std::string(", ") + FaultText(*record.fault);
    return text;
}

} // namespace

std::string Describe(const RequestRecord& record)
{
    // Only write-single-register carries a value in its word; every other function's word reads as
    // a quantity.
    const char* wordName = record.function == kWriteSingleRegister ? " value " : " quantity ";
    return "slave " + std::to_string(record.slave) + " function " + std::to_string(record.function) +
           " register " + std::to_string(record.reg) + wordName + std::to_string(record.word) + " -> " +
           AnswerText(record);
}

void RequestLog::Add(RequestRecord record)
{
    {
        std::lock_guard observerLock(observerMutex_);
        // The observer sees a record before Records can return it. It runs without mutex_, so it
        // may call Records or Clear without blocking on this call.
        if (observer_) observer_(record);
    }
    std::lock_guard lock(mutex_);
    // Once full, the oldest record goes first, so the deque never holds more than kCapacity.
    if (records_.size() == kCapacity) records_.pop_front();
    records_.push_back(std::move(record));
    added_.notify_all();
}

std::vector<RequestRecord> RequestLog::Records() const
{
    std::lock_guard lock(mutex_);
    return {records_.begin(), records_.end()};
}

void RequestLog::Clear()
{
    std::lock_guard lock(mutex_);
    records_.clear();
}

bool RequestLog::WaitForCount(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Compares the number of records held, not the number ever added: it restarts after Clear, and
    // a count above kCapacity is never met. It returns false on timeout.
    return added_.wait_for(lock, timeout, [&] { return records_.size() >= count; });
}

void RequestLog::SetObserver(std::function<void(const RequestRecord&)> observer)
{
    std::lock_guard lock(observerMutex_);
    observer_ = std::move(observer);
}

} // namespace kelvo::sim
