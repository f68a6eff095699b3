// Why a register read brought no value, as the link library tells it right after the
// transaction; the metrics count failed reads by it, so a line that is noisy (damaged answers)
// reads differently from a relay that is off (no answer) or one that refuses a register.
#pragma once

namespace kelvo::log {

enum class ReadFailure { NoAnswer, Damaged, Exception, PortGone, Unknown };
inline constexpr int kReadFailureCount = 5;

// Lower-case names for labels: no_answer, damaged, exception, port_gone, unknown.
const char* ReadFailureName(ReadFailure failure);

} // namespace kelvo::log
