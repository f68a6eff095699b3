// Linked into every test executable: with the environment variable CI set, a skipped test fails.
// A test skips when this machine lacks what it needs (a sound server, a display, root for a
// tmpfs); CI installs and starts all of that, so there a skip means a check that never ran, and
// a green run would hide it. Outside CI a skip stays a skip, with its reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

bool UnderCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

class SkipFailsUnderCi : public ::testing::EmptyTestEventListener {
    // Called while the test is still the current one, so the failure is the test's own; a skip
    // together with a failure counts as a failure.
    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        const ::testing::TestResult& result = *test.result();
        if (!result.Skipped() || !UnderCi())
            return;
        std::string reasons;
        for (int i = 0; i < result.total_part_count(); ++i) {
            const ::testing::TestPartResult& part = result.GetTestPartResult(i);
            if (part.skipped())
                reasons += std::string("\n  ") + part.message();
        }
        ADD_FAILURE() << "skipped, and CI is set: under CI every test must run. Skipped because:" << reasons;
    }
};

// Registered before main runs, whichever main the executable has.
const bool kRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipFailsUnderCi);
    return true;
}();

} // namespace
