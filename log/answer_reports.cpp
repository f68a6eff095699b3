/*
 * Turns each cycle record into at most one line of text by keeping, for each relay address, where
 * that relay stands: never answered, hinted about, answering, or stopped. A relay whose first
 * cycle fails gets a long hint and is not reported again until it answers; one that answered and
 * then fails gets one short line, and its recovery gets another.
 */
#include "answer_reports.h"

#include "scan_command.h"

namespace kelvo::log {

std::string FailureCause(const CycleRecord& record)
{
    const auto count = [&](ReadFailure failure) { return record.failedBy[std::size_t(failure)]; };
    // NoAnswer wins ties, because only a strictly larger count replaces the leader: 3 no-answer, 3
    // damaged and 1 exception give "no answer".
    ReadFailure most = ReadFailure::NoAnswer;
    for (ReadFailure failure : {ReadFailure::Damaged, ReadFailure::Exception}) {
        if (count(failure) > count(most))
            most = failure;
    }
    switch (most) {
    case ReadFailure::Damaged:
        return "damaged answers";
    case ReadFailure::Exception:
        return "exception answers";
    default:
        return "no answer";
    }
}

std::optional<std::string> AnswerReports::After(const CycleRecord& record)
{
    Answering& state = relays_.try_emplace(record.address, Answering::NeverYet).first->second;
    const std::string relay = "relay " + std::to_string(record.address) + " on " + hint_.line;
    if (record.Answered()) {
        const Answering was = state;
        state = Answering::Yes;
        if (was == Answering::NeverHinted)
            return relay + " answers";
        if (was == Answering::Stopped)
            return relay + " answers again";
        // Reached from NeverYet or Yes: a relay that answers from its first cycle, or keeps
        // answering, gets no line.
        return std::nullopt;
    }
    switch (state) {
    case Answering::NeverYet:
        state = Answering::NeverHinted;
        return relay + " has not answered since the start (" + FailureCause(record)
            + "); check its bus address (" + std::to_string(record.address) + "), the line's speed ("
            + std::to_string(hint_.baud) + " bit/s), parity (" + hint_.parity + ") and stop bits ("
            + std::to_string(hint_.stopBits) + "), and the wiring (A and B, termination); to find where it answers, stop"
            + " kelvo-log and run " + scan::ScanCommand(hint_.line);
    case Answering::Yes:
        state = Answering::Stopped;
        return relay + " stopped answering (" + FailureCause(record) + ")";
    case Answering::NeverHinted:
    case Answering::Stopped:
        break;
    }
    return std::nullopt;
}

} // namespace kelvo::log
