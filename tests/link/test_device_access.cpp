// Why a device may not be opened: the rule that picks the one remedy from the device's owner,
// group and mode and the process's user and groups, over every class the kernel looks at.
#include <gtest/gtest.h>

#include "device_access.h"

namespace kelvo::link::test {
namespace {

constexpr uid_t kRoot = 0;
constexpr uid_t kUser = 1000;
constexpr gid_t kDialout = 20;
constexpr gid_t kUsers = 100;

TEST(DeviceAccess, RemedyFollowsTheClassTheKernelChecks)
{
    struct Case {
        const char* name;
        AccessFacts facts;
        AccessRemedy remedy;
    };
    const Case cases[] = {
        {"group may, user lacks it", {kRoot, kDialout, 0660, kUser, kUsers, {kUsers}, false}, AccessRemedy::JoinGroup},
        {"group may, account joined after the login",
         {kRoot, kDialout, 0660, kUser, kUsers, {kUsers}, true},
         AccessRemedy::LogInAgain},
        {"only the owner may, user in the group", {kRoot, kDialout, 0600, kUser, kUsers, {kUsers, kDialout}, true},
         AccessRemedy::NoGroupHelps},
        {"only the owner may, user not in the group", {kRoot, kDialout, 0600, kUser, kUsers, {kUsers}, false},
         AccessRemedy::NoGroupHelps},
        {"group may read only", {kRoot, kDialout, 0640, kUser, kUsers, {kUsers}, false}, AccessRemedy::NoGroupHelps},
        {"the owner's bits forbid the owner, the group's would allow", {kUser, kDialout, 0060, kUser, kUsers, {}, false},
         AccessRemedy::NoGroupHelps},
        {"effective group is the device's", {kRoot, kDialout, 0660, kUser, kDialout, {}, false},
         AccessRemedy::RefusedAnyway},
        {"the mode allows everyone", {kRoot, kDialout, 0666, kUser, kUsers, {kUsers}, false},
         AccessRemedy::RefusedAnyway},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemedyFor(c.facts), c.remedy) << c.name;
    }
}

TEST(DeviceAccess, ModeAsLsShowsIt)
{
    EXPECT_EQ(ModeText(0660), "rw-rw----");
    EXPECT_EQ(ModeText(020600), "rw-------");
    EXPECT_EQ(ModeText(0777), "rwxrwxrwx");
}

} // namespace
} // namespace kelvo::link::test
