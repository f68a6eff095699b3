// One kelvo-log per serial line and per history directory. Two on one line would take turns at
// the port and each report the other as "another program"; two on one directory would write
// into each other's files and cut each other's rows when they mend a file.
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

    // The line that `devicePath` names (the COM link itself where there is one), as a name in
    // the abstract socket space, which needs no file anyone could lack the right to write. False
    // with `error` set when another process holds it.
    bool TakeLine(const std::string& lineName, const std::string& devicePath, std::string& error);
    // A flock on a file in `directory`, which must exist. False with `error` set when another
    // process holds it or it cannot be made.
    bool TakeDirectory(const std::string& directory, std::string& error);

private:
    int lineSocket = -1;
    int directoryFile = -1;
};

} // namespace kelvo::log
