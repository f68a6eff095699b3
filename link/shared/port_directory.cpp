/*
 * Finds the directory of the COM<n> links: PortDirectory joins a config home with /kelvo/ports,
 * and CurrentPortDirectory feeds it XDG_CONFIG_HOME and HOME as they are now.
 */
#include "port_directory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kelvo::link {

namespace {

constexpr const char* kPortSubdirectory = "/kelvo/ports";
constexpr const char* kDefaultConfigSubdirectory = "/.config";

std::string HomeDirectory(const char* home)
{
    if (home != nullptr && home[0] != '\0') {
        return home;
    }
    const passwd* account = getpwuid(getuid());
    if (account != nullptr && account->pw_dir != nullptr) {
        return account->pw_dir;
    }
    // With neither HOME nor an account entry the home is empty, and PortDirectory then yields
    // /.config/kelvo/ports from the root.
    return {};
}

} // namespace

std::string PortDirectory(const char* xdgConfigHome, const char* home)
{
    std::string configHome;
    // Only a value beginning with '/' is taken; an empty or relative one falls back to the home
    // directory plus /.config.
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
        configHome = xdgConfigHome;
    } else {
        configHome = HomeDirectory(home) + kDefaultConfigSubdirectory;
    }
    return configHome + kPortSubdirectory;
}

std::string CurrentPortDirectory()
{
    return PortDirectory(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

} // namespace kelvo::link
