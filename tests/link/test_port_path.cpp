// Which device COM<n> names.
#include <gtest/gtest.h>

#include "link_test_support.h"
#include "port_path.h"

namespace kelvo::link {
namespace {

TEST(PortPath, DirectoryFromTheEnvironment)
{
    // An absolute XDG_CONFIG_HOME is used as given; a null, empty or relative one falls back to
    // HOME/.config.
    EXPECT_EQ(PortDirectory("/x/config", "/home/u"), "/x/config/kelvo/ports");
    EXPECT_EQ(PortDirectory(nullptr, "/home/u"), "/home/u/.config/kelvo/ports");
    EXPECT_EQ(PortDirectory("", "/home/u"), "/home/u/.config/kelvo/ports");
    EXPECT_EQ(PortDirectory("relative/dir", "/home/u"), "/home/u/.config/kelvo/ports");
}

TEST(PortPath, LinkWhenItExistsElseTtyS)
{
    // With a link, the result is dir/COMn; without one it is /dev/ttyS(n-1), so 3 gives ttyS2. For
    // n of 0 or below there is no ttyS, so the COM path stays. INT_MAX gives ttyS2147483646.
    EXPECT_EQ(PortPathFor("/p", 3, true), "/p/COM3");
    EXPECT_EQ(PortPathFor("/p", 3, false), "/dev/ttyS2");
    EXPECT_EQ(PortPathFor("/p", 1, false), "/dev/ttyS0");
    EXPECT_EQ(PortPathFor("/p", 0, false), "/p/COM0");
    EXPECT_EQ(PortPathFor("/p", -2, false), "/p/COM-2");
    EXPECT_EQ(PortPathFor("/p", 2147483647, false), "/dev/ttyS2147483646");
}

TEST(PortPath, ResolvedAtEveryCallFromTheEnvironment)
{
    test::PortDirectory ports;
    const std::string dir = ports.ports().string();
    // Each call reads the environment and the directory again, so adding the link moves COM4 from
    // ttyS3 to the link.
    EXPECT_EQ(ResolvePortPath(4), "/dev/ttyS3");
    ports.Link(4, "/dev/null");
    EXPECT_EQ(ResolvePortPath(4), dir + "/COM4");
    EXPECT_EQ(ResolvePortPath(0), dir + "/COM0");
}

TEST(PortPath, DanglingLinkIsStillThePort)
{
    test::PortDirectory ports;
    // The link's own existence decides, not its target's.
    ports.Link(2, "/nonexistent/kelvo-device");
    EXPECT_EQ(ResolvePortPath(2), ports.ports().string() + "/COM2");
}

TEST(PortPath, HomeWhenNoXdgConfigHome)
{
    test::PortDirectory ports; // restores XDG_CONFIG_HOME afterwards
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    // With XDG_CONFIG_HOME unset, HOME alone chooses the directory.
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", ports.root().c_str(), 1);
    std::filesystem::create_directories(ports.root() / ".config" / "kelvo" / "ports");
    ASSERT_EQ(symlink("/dev/null", (ports.root() / ".config/kelvo/ports/COM7").c_str()), 0);
    EXPECT_EQ(ResolvePortPath(7), (ports.root() / ".config/kelvo/ports/COM7").string());
    EXPECT_EQ(ResolvePortPath(8), "/dev/ttyS7");
    // HOME is put back by hand so that later tests see it unchanged.
    if (oldHome != nullptr) {
        setenv("HOME", savedHome.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

} // namespace
} // namespace kelvo::link
