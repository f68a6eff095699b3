// What kelvo-log makes of the library's report of a port in use: the holders as a person reads
// them, however many the library found.
#include "line_port.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelvo::log {
namespace {

KelvoOpenReport InUseBy(int count)
{
    KelvoOpenReport report{};
    report.cause = KELVO_OPEN_IN_USE;
    report.holderCount = count;
    for (int i = 0; i < count && i < KELVO_HOLDERS_MAX; ++i) {
        report.holders[i].pid = 800 + i;
        std::strcpy(report.holders[i].command, i == 0 ? "Kelvo" : "kelvo-log");
    }
    return report;
}

TEST(HolderNames, AsThePersonReadsThem)
{
    const struct {
        int holders;
        std::string names;
    } cases[] = {
        {0, ""},
        {1, "Kelvo (PID 800)"},
        {2, "Kelvo (PID 800), kelvo-log (PID 801)"},
        {KELVO_HOLDERS_MAX + 3,
         "Kelvo (PID 800), kelvo-log (PID 801), kelvo-log (PID 802), kelvo-log (PID 803), kelvo-log (PID 804), "
         "kelvo-log (PID 805), kelvo-log (PID 806), kelvo-log (PID 807) and 3 more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holders);
        EXPECT_EQ(HolderNames(InUseBy(c.holders)), c.names);
    }
}

TEST(MessageLine, OneLineOfCaptionAndText)
{
    EXPECT_EQ(MessageLine("Caption", "first\r\nsecond"), "Caption: first second");
    EXPECT_EQ(MessageLine(nullptr, nullptr), ": ");
}

} // namespace
} // namespace kelvo::log
