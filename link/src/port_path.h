// Which device COM<n> names: the symbolic link COM<n> in the port
// directory (port_directory.h) when it exists, else
// /dev/ttyS<n-1> for n >= 1; for n < 1 the link path itself is tried.
#pragma once

#include <string>

#include "port_directory.h"

namespace kelvo::link {

std::string PortLinkPath(const std::string& portDirectory, int port);

// The path to open for COM<port>, given whether the link exists.
std::string PortPathFor(const std::string& portDirectory, int port, bool linkExists);

// Reads the environment and the port directory now (at every open).
std::string ResolvePortPath(int port);

} // namespace kelvo::link
