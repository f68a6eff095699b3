// One kelvo-log per line and per history file. Two on one line would take turns at the port and
// each report the other as "another program"; two writing one line's files would write into each
// other's files and cut each other's rows when they mend a file. Two lines share a directory:
// their file names carry the line.
#pragma once

#include <string>

namespace kelvo::log {

// Held for the life of the process; the kernel lets go when it ends, however it ends.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // The line that `devicePath` names (the COM link itself where there is one, a network line's
    // URL), as a name in the abstract socket space, which needs no file anyone could lack the
    // right to write. False with `error` set when another process holds it.
    bool TakeLine(const std::string& lineName, const std::string& devicePath, std::string& error);
    // The history files of `lineFileName` (their names' first part, HistoryLineName) in `directory`, made here
    // when missing: a flock on a file of that line's own in the directory. False with `error` set
    // when another process holds it, or the directory or the file cannot be made.
    bool TakeHistory(const std::string& directory, const std::string& lineFileName, std::string& error);

private:
    int lineSocket = -1;
    int directoryFile = -1;
};

} // namespace kelvo::log
