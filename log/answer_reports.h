// What kelvo-log says of a relay's answers, once per change: a relay that stops answering (with
// the cause of its failed reads) and once when it answers again; one that has not answered since
// the start gets a hint of what to check. Nothing while a relay goes on as it was.
#pragma once

#include "relay_watch.h"

#include <map>
#include <optional>
#include <string>

namespace kelvo::log {

// What the hint names of the line: its label and its settings as the options name them.
struct LineHint {
    std::string line;    // "COM5" or the URL
    int baud = 0;        // bit/s
    std::string parity;  // "none", "even", "odd"
    int stopBits = 1;
};

class AnswerReports {
public:
    explicit AnswerReports(LineHint hint) : hint_(std::move(hint)) {}

    // The line to say after this cycle of a relay, if its answering changed.
    std::optional<std::string> After(const CycleRecord& record);

private:
    enum class Answering { NeverYet, NeverHinted, Yes, Stopped };
    LineHint hint_;
    std::map<int, Answering> relays_;
};

// "no answer", "damaged answers", "exception answers": the cause of most of the failed reads of a
// cycle, as the lines say it.
std::string FailureCause(const CycleRecord& record);

} // namespace kelvo::log
