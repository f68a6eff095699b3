/*
 * Places and removes the COM<n> symbolic link. PlaceLink refuses to replace anything but a link
 * into /dev/pts. It builds the new link under a temporary name and renames it over the old one.
 * RemoveLink deletes the link only while it still leads to the given target, so a link another
 * simulator has placed since is kept.
 */
#include "port_link.h"

#include <unistd.h>

#include <system_error>

namespace kelvo::sim {

namespace {

const std::string kPseudoTerminalDirectory = "/dev/pts/";

bool IsSimulatorLink(const std::filesystem::path& link)
{
    std::error_code ec;
    // symlink_status does not follow the link, so a dangling link left by a dead simulator still
    // counts.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec))) return false;
    const std::string target = std::filesystem::read_symlink(link, ec).string();
    return !ec && target.starts_with(kPseudoTerminalDirectory);
}

} // namespace

std::filesystem::path ComLinkPath(const std::filesystem::path& portDirectory, int comNumber)
{
    return portDirectory / ("COM" + std::to_string(comNumber));
}

bool PlaceLink(const std::filesystem::path& link, const std::string& target, std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories(link.parent_path(), ec);
    // The comma expression stores the message and then returns false.
    if (ec) return error = link.parent_path().string() + ": " + ec.message(), false;
    if (std::filesystem::exists(std::filesystem::symlink_status(link, ec)) && !IsSimulatorLink(link)) {
        return error = link.string() + " exists and is not a simulator's link; not replaced", false;
    }
    // Made beside the link and renamed over it, so the port is never missing for a moment.
    std::filesystem::path fresh = link;
    // The process id in the name keeps two simulators placing the same link from sharing a
    // temporary file.
    fresh += ".new-" + std::to_string(getpid());
    // Clears a leftover from an earlier failed attempt; its error is dropped because
    // create_symlink overwrites ec.
    std::filesystem::remove(fresh, ec);
    std::filesystem::create_symlink(target, fresh, ec);
    if (!ec) std::filesystem::rename(fresh, link, ec);
    if (ec) {
        error = link.string() + ": " + ec.message();
        std::filesystem::remove(fresh, ec);
        return false;
    }
    return true;
}

void RemoveLink(const std::filesystem::path& link, const std::string& target)
{
    std::error_code ec;
    // A link that cannot be read yields an empty path and a set ec, so nothing is removed.
    if (std::filesystem::read_symlink(link, ec) == target && !ec) std::filesystem::remove(link, ec);
}

} // namespace kelvo::sim
