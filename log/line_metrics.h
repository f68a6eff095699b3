// Whether kelvo-log has its line open, and when not, why: a serial server switched off, a name
// that does not resolve, an adapter missing. No relay on such a line can answer, and these series
// tell a line that cannot be reached from relays that are silent on a working one. They are there
// from the start, before the first try to open the line. Knows nothing of how the registry is
// served.
#pragma once

#include <string>

namespace prometheus {
class Registry;
class Gauge;
template <typename T>
class Family;
} // namespace prometheus

namespace kelvo::log {

class LineMetrics {
public:
    // Registers the families in `registry`, which must outlive this object; `line` as kelvo-log
    // names it ("COM5", or the URL). The line starts as not open, for no cause yet.
    LineMetrics(prometheus::Registry& registry, const std::string& line);

    void Opened();
    // A try to open it failed for `cause` (KELVO_OPEN_*).
    void NotOpened(int cause);
    // The open line was lost; the next try tells why it stays closed.
    void Lost();

private:
    void Set(bool open, int cause);

    prometheus::Family<prometheus::Gauge>& open_;
    prometheus::Family<prometheus::Gauge>& failure_;
    std::string line_;
};

} // namespace kelvo::log
