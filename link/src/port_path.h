// Which device COM<n> names: the symbolic link COM<n> in the port
// directory $XDG_CONFIG_HOME/kelvo/ports (default ~/.config/kelvo/ports) when it exists, else
// /dev/ttyS<n-1> for n >= 1; for n < 1 the link path itself is tried.
#pragma once

#include <string>

namespace kelvo::link {

// The port directory from the two environment values (either may be null). An empty or
// relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules say.
std::string PortDirectory(const char* xdgConfigHome, const char* home);

std::string PortLinkPath(const std::string& portDirectory, int port);

// The path to open for COM<port>, given whether the link exists.
std::string PortPathFor(const std::string& portDirectory, int port, bool linkExists);

// Reads the environment and the port directory now (at every open).
std::string ResolvePortPath(int port);

} // namespace kelvo::link
