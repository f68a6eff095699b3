// Why this process may not open a device: its owner, group and mode against the process's user
// and groups, and the one remedy that follows from them. The library words it for its box, and
// a tool on the library (kelvo-log) words the same facts in its own language; neither guesses a
// group the user already has.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kelvo::link {

// What the facts call for.
enum class AccessRemedy {
    JoinGroup,      // the device's group may read and write it, and the user is not in it: usermod
    LogInAgain,     // the account is in that group, but this process started before it joined
    NoGroupHelps,   // neither the owner's nor the group's rights are the user's way in: the device's
                    // mode (a udev rule) or another user must change
    RefusedAnyway,  // the mode lets this process in, and something else refuses (an ACL, a policy)
    Unknown,        // the device cannot be examined
};

struct DeviceAccess {
    AccessRemedy remedy = AccessRemedy::Unknown;
    std::string owner;  // the device's owner, by name where it has one
    std::string group;  // the device's group, by name where it has one
    std::string mode;   // its permission bits as ls shows them, "rw-rw----"
    std::string user;   // the process's effective user
    std::vector<std::string> userGroups; // the process's groups, effective group first
};

// The facts as numbers, for the rule alone: the device's owner, group and mode; the process's
// effective user, effective group and supplementary groups; and whether the account is listed
// in the device's group (the group database, as a new login would get it).
struct AccessFacts {
    uid_t deviceOwner = 0;
    gid_t deviceGroup = 0;
    mode_t deviceMode = 0;
    uid_t user = 0;
    gid_t group = 0;
    std::vector<gid_t> groups;
    bool accountListedInDeviceGroup = false;
};

// The remedy the facts call for, read and write being what a serial line needs.
AccessRemedy RemedyFor(const AccessFacts& facts);

// The facts of `path` and of this process, named.
DeviceAccess ExamineDeviceAccess(const std::string& path);

// "rw-rw----".
std::string ModeText(mode_t mode);

} // namespace kelvo::link
