// Where the COM<n> links live: $XDG_CONFIG_HOME/kelvo/ports, default ~/.config/kelvo/ports. The
// library looks there at every open, and the relay simulator places its link there; both read
// this one rule, so the two cannot drift apart.
#pragma once

#include <string>

namespace kelvo::link {

// The port directory from the two environment values (either may be null). An empty or
// relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules say; without HOME the
// account's home directory stands in, as a login would set it.
std::string PortDirectory(const char* xdgConfigHome, const char* home);

// The port directory from the environment as it is now.
std::string CurrentPortDirectory();

} // namespace kelvo::link
