#include "port_path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace kelvo::link {

namespace {

constexpr const char* kPortSubdirectory = "/kelvo/ports";
constexpr const char* kDefaultConfigSubdirectory = "/.config";
constexpr const char* kLinkPrefix = "/COM";
constexpr const char* kSerialDevicePrefix = "/dev/ttyS"; // COM1 is ttyS0

std::string HomeDirectory(const char* home)
{
    if (home != nullptr && home[0] != '\0') {
        return home;
    }
    // No HOME: the account's home directory, as a login would set it.
    const passwd* account = getpwuid(getuid());
    if (account != nullptr && account->pw_dir != nullptr) {
        return account->pw_dir;
    }
    return {};
}

} // namespace

std::string PortDirectory(const char* xdgConfigHome, const char* home)
{
    std::string configHome;
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
        configHome = xdgConfigHome;
    } else {
        configHome = HomeDirectory(home) + kDefaultConfigSubdirectory;
    }
    return configHome + kPortSubdirectory;
}

std::string PortLinkPath(const std::string& portDirectory, int port)
{
    return portDirectory + kLinkPrefix + std::to_string(port);
}

std::string PortPathFor(const std::string& portDirectory, int port, bool linkExists)
{
    if (linkExists || port < 1) {
        return PortLinkPath(portDirectory, port);
    }
    return kSerialDevicePrefix + std::to_string(static_cast<long long>(port) - 1);
}

std::string ResolvePortPath(int port)
{
    const std::string directory =
        PortDirectory(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    // lstat: a link whose device is gone still names the port, and the open error then shows
    // the link that was tried.
    struct stat status {};
    const bool linkExists = lstat(PortLinkPath(directory, port).c_str(), &status) == 0;
    return PortPathFor(directory, port, linkExists);
}

} // namespace kelvo::link
