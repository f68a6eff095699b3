// Why a port could not be opened: the cause a tool acts on, and one line of plain words for the
// user, which follows the open message and its path.
#pragma once

#include "KelvoLink.h"

#include <string>
#include <vector>

#include "network_failure.h"

namespace kelvo::link {

// A process that has a device open.
struct DeviceHolder {
    int pid = 0;
    std::string name; // its command name, e.g. "kelvo-log"
};

// The processes with `devicePath` open (as far as /proc shows them to this user), this one
// left out.
std::vector<DeviceHolder> DeviceHolders(const std::string& devicePath);

// An open of a device that failed: its cause for tools, the processes holding a port in use,
// and the line for the user.
struct OpenFailure {
    int cause = KELVO_OPEN_OTHER; // KELVO_OPEN_*
    std::vector<DeviceHolder> holders;
    std::string reason;
};

// The failure for `error` (an errno of the open; ENOTTY for no character device) of the port
// at `path`, as tried for COM<port>.
OpenFailure ExplainOpenFailure(const std::string& path, int port, int error);

// The line for a network line `url` that could not be reached (`error`: the errno of
// NetworkFailure::System).
std::string NetworkFailureReason(const std::string& url, NetworkFailure failure, int error);

} // namespace kelvo::link
