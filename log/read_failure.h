// Why a register read brought no value, as the link library tells it right after the
// transaction; the metrics count failed reads by it, so a line that is noisy (damaged answers)
// reads differently from a relay that is off (no answer) or one that refuses a register.
#pragma once

namespace kelvo::log {

// PortGone is a serial device that went away (an adapter unplugged, a line hung up);
// ConnectionLost a network line whose server closed the connection or can no longer be reached:
// the one sends a person to a cable, the other to a server and its network.
enum class ReadFailure { NoAnswer, Damaged, Exception, PortGone, ConnectionLost, Unknown };
inline constexpr int kReadFailureCount = 6;

// Lower-case names for labels: no_answer, damaged, exception, port_gone, connection_lost, unknown.
const char* ReadFailureName(ReadFailure failure);

} // namespace kelvo::log
