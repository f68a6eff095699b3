/*
 * Works out why this process cannot open a device file. ExamineDeviceAccess first gathers the
 * process's effective user, effective group and supplementary groups, then stats the path to fill
 * AccessFacts with the device's owner, group and mode. RemedyFor applies the kernel's one-class
 * rule to those numbers and picks a remedy. The helpers turn ids into names and the mode into
 * ls-style letters for the DeviceAccess that callers word. When stat fails, the result keeps the
 * user and groups, and its remedy stays Unknown.
 */
#include "device_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kelvo::link {

namespace {

constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;
constexpr mode_t kOtherReadWrite = S_IROTH | S_IWOTH;

// Every requested bit must be set, so read without write does not count as access.
bool Grants(mode_t mode, mode_t bits) { return (mode & bits) == bits; }

std::string UserName(uid_t uid)
{
    const passwd* account = getpwuid(uid);
    // An id with no account entry is shown as its number, e.g. uid 1001 becomes "1001".
    return account != nullptr && account->pw_name != nullptr ? account->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid)
{
    const group* entry = getgrgid(gid);
    return entry != nullptr && entry->gr_name != nullptr ? entry->gr_name : std::to_string(gid);
}

// Whether the account `user` is a member of `gid` as a new login would make it: its primary
// group, or listed among the group's members.
bool AccountListedIn(uid_t user, gid_t gid)
{
    const passwd* account = getpwuid(user);
    if (account == nullptr || account->pw_name == nullptr) {
        return false;
    }
    if (account->pw_gid == gid) {
        return true;
    }
    const group* entry = getgrgid(gid);
    if (entry == nullptr || entry->gr_mem == nullptr) {
        return false;
    }
    // gr_mem is a list of user names ended by a null pointer, so membership is matched by the
    // account's name, not its uid.
    for (char** member = entry->gr_mem; *member != nullptr; ++member) {
        if (std::strcmp(*member, account->pw_name) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string ModeText(mode_t mode)
{
    const char letters[] = "rwxrwxrwx";
    std::string text(9, '-');
    for (int i = 0; i < 9; ++i) {
        // Bit 8 is the owner's read and bit 0 the others' execute, e.g. mode 0660 gives
        // "rw-rw----"; the type and special bits above bit 8 are never read.
        if ((mode & (mode_t{1} << (8 - i))) != 0) {
            text[static_cast<std::size_t>(i)] = letters[i];
        }
    }
    return text;
}

AccessRemedy RemedyFor(const AccessFacts& facts)
{
    // The kernel looks at one class only: the owner's bits for the owner, else the group's for a
    // member, else the others'.
    const bool member = facts.group == facts.deviceGroup ||
                        std::find(facts.groups.begin(), facts.groups.end(), facts.deviceGroup) != facts.groups.end();
    bool allowed = false;
    if (facts.user == facts.deviceOwner) {
        allowed = Grants(facts.deviceMode, kOwnerReadWrite);
    } else if (member) {
        allowed = Grants(facts.deviceMode, kGroupReadWrite);
    } else {
        allowed = Grants(facts.deviceMode, kOtherReadWrite);
    }
    if (allowed) {
        return AccessRemedy::RefusedAnyway;
    }
    // Only a user who is neither owner nor member can be helped by a group that may read and write
    // the device. An owner without read and write falls through to NoGroupHelps, because the
    // kernel never looks at the group bits for the owner.
    if (facts.user != facts.deviceOwner && !member && Grants(facts.deviceMode, kGroupReadWrite)) {
        return facts.accountListedInDeviceGroup ? AccessRemedy::LogInAgain : AccessRemedy::JoinGroup;
    }
    return AccessRemedy::NoGroupHelps;
}

DeviceAccess ExamineDeviceAccess(const std::string& path)
{
    DeviceAccess access;
    const uid_t user = geteuid();
    access.user = UserName(user);
    AccessFacts facts;
    facts.user = user;
    facts.group = getegid();
    // getgroups(0, nullptr) only counts; the second call may fill fewer entries or return -1, so
    // the vector is trimmed to what it filled, or emptied on failure.
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        facts.groups.resize(static_cast<std::size_t>(count));
        facts.groups.resize(static_cast<std::size_t>(std::max(0, getgroups(count, facts.groups.data()))));
    }
    // The effective group comes first and is not repeated when it is also among the supplementary
    // groups.
    access.userGroups.push_back(GroupName(facts.group));
    for (const gid_t gid : facts.groups) {
        if (gid != facts.group) {
            access.userGroups.push_back(GroupName(gid));
        }
    }
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return access;
    }
    facts.deviceOwner = status.st_uid;
    facts.deviceGroup = status.st_gid;
    facts.deviceMode = status.st_mode;
    // The account database, as a fresh login would read it, is what tells LogInAgain from
    // JoinGroup.
    facts.accountListedInDeviceGroup = AccountListedIn(user, status.st_gid);
    access.owner = UserName(status.st_uid);
    access.group = GroupName(status.st_gid);
    access.mode = ModeText(status.st_mode);
    access.remedy = RemedyFor(facts);
    return access;
}

} // namespace kelvo::link
