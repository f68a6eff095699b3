// The COM<n> link in the port directory that makes the simulator's pseudo-terminal a COM port.
#pragma once

#include <filesystem>
#include <string>

namespace kelvo::sim {

std::filesystem::path ComLinkPath(const std::filesystem::path& portDirectory, int comNumber);

// Points `link` at `target`, creating its directory. An existing link is replaced only when it
// leads into /dev/pts (a simulator's, possibly of one that died); anything else there is the
// user's and is kept, and the call fails.
bool PlaceLink(const std::filesystem::path& link, const std::string& target, std::string& error);

// Removes `link` if it still points at `target`.
void RemoveLink(const std::filesystem::path& link, const std::string& target);

} // namespace kelvo::sim
