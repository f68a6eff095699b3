// The relay simulator places its COM<n> link where the library looks for COM<n>, whatever
// environment a login, a service or a test runner gives them.
#include <gtest/gtest.h>

#include <KelvoLink.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "kelvo/sim/relay_simulator.h"

namespace kelvo::e2e {
namespace {

// An environment variable set to a value or removed for the object's life, then put back.
class EnvironmentValue {
public:
    EnvironmentValue(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvironmentValue()
    {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Where the library looks for a port's link: COM0 names its link path whether or not the link
// exists, as no /dev/ttyS stands in for it.
std::string LibraryLinkPathOfCom0()
{
    std::array<char, 4096> device{};
    const int length = fnPortDevice(0, device.data(), static_cast<int>(device.size()));
    return length < 0 ? std::string() : std::string(device.data());
}

struct Environment {
    const char* what;
    std::optional<std::string> xdgConfigHome;
    std::optional<std::string> home;
};

TEST(PortDirectory, SimulatorLinksWhereTheLibraryLooks)
{
    const Environment cases[] = {
        {"neither HOME nor XDG_CONFIG_HOME", std::nullopt, std::nullopt},
        {"an empty HOME", std::nullopt, ""},
        {"a relative XDG_CONFIG_HOME and no HOME", "relative/config", std::nullopt},
        {"an absolute XDG_CONFIG_HOME and no HOME", "/tmp/kelvo-config", std::nullopt},
        {"HOME alone", std::nullopt, "/tmp/kelvo-home"},
    };
    for (const Environment& environment : cases) {
        const EnvironmentValue config("XDG_CONFIG_HOME", environment.xdgConfigHome);
        const EnvironmentValue home("HOME", environment.home);
        sim::SimulatorOptions options;
        options.comNumber = 0;
        const sim::RelaySimulator relay(options);
        EXPECT_TRUE(relay.Options().portDirectory.is_absolute()) << environment.what;
        EXPECT_EQ((relay.Options().portDirectory / "COM0").string(), LibraryLinkPathOfCom0()) << environment.what;
    }
}

} // namespace
} // namespace kelvo::e2e
