/*
 * Turns a failed line open into one English clause and a label. OpenFailureReason chooses its text
 * by the link library's cause and adds the facts it can read itself: a dangling link's target, the
 * device's owner, group and mode against the process's user, or the system's error text.
 * OpenCauseName gives each cause a fixed word for a metrics label, with every other value grouped
 * as "other".
 */
#include "open_report.h"

#include "device_access.h"
#include "log_options.h"

#include <unistd.h>

#include <climits>
#include <cstring>

namespace kelvo::log {

namespace {

std::string LinkTarget(const std::string& path)
{
    char target[PATH_MAX];
    // readlink does not end the text with a null, so its length builds the string; one byte is
    // held back, and a failure or empty target reads "?".
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, std::size_t(length)) : std::string("?");
}

// Zero means no system error was recorded, so nothing is appended.
std::string SystemSays(int error)
{
    return error == 0 ? std::string() : std::string(" (") + std::strerror(error) + ")";
}

// The device's owner, group and mode against the process's user and groups, and the one remedy.
std::string NoAccess(const std::string& device)
{
    const link::DeviceAccess access = link::ExamineDeviceAccess(device);
    // With no remedy found, only the user is named; the owner, group and mode are left out of the
    // sentence.
    if (access.remedy == link::AccessRemedy::Unknown)
        return "permission denied: " + device + " may not be opened by user " + access.user;
    // Group names joined by single spaces, e.g. "kelvo dialout".
    std::string groups;
    for (const std::string& name : access.userGroups)
        groups += (groups.empty() ? "" : " ") + name;
    const std::string facts = "permission denied: " + device + " is owner " + access.owner + ", group "
        + access.group + ", mode " + access.mode + "; this process runs as " + access.user + ", groups " + groups;
    // Unknown has already returned above; RefusedAnyway and Unknown end the switch and take the
    // text after it.
    switch (access.remedy) {
    case link::AccessRemedy::JoinGroup:
        return facts + ": add the user to group " + access.group + " (sudo usermod -aG " + access.group + " "
            + access.user + ") and log in again";
    case link::AccessRemedy::LogInAgain:
        return facts + ": the user is in group " + access.group + " but this process started before; log in again";
    case link::AccessRemedy::NoGroupHelps:
        return facts + ": the mode gives this user no read and write, and no group would; the device's mode must "
            + "change (a udev rule)";
    case link::AccessRemedy::RefusedAnyway:
    case link::AccessRemedy::Unknown:
        break;
    }
    // Reached when the mode would allow access yet the open was refused.
    return facts + ": the mode allows it, so something else refuses (an ACL or a security policy)";
}

} // namespace

std::string OpenFailureReason(const PortOpening& opening)
{
    const std::string& device = opening.devicePath;
    switch (opening.cause) {
    case KELVO_OPEN_NO_DEVICE:
        return "no such device: " + device + " (adapter unplugged, or no COM link in the port directory)";
    case KELVO_OPEN_DANGLING_LINK:
        return "no such device: the link " + device + " leads to " + LinkTarget(device)
            + ", which is not there (adapter unplugged?)";
    case KELVO_OPEN_PERMISSION:
        return NoAccess(device);
    case KELVO_OPEN_IN_USE:
        // The holders list is appended only when known, e.g. "/dev/ttyUSB0 is in use by another
        // program: " followed by it.
        return device + " is in use by another program" + (opening.holders.empty() ? "" : ": " + opening.holders);
    case KELVO_OPEN_NOT_SERIAL:
        return device + " is no serial device";
    case KELVO_OPEN_SETTINGS:
        return device + " refused the line settings, time-outs or buffers" + SystemSays(opening.systemError);
    case KELVO_OPEN_CONNECTION_REFUSED:
        return "connection refused: nothing listens at " + device + " (check the server's port and its mode)";
    case KELVO_OPEN_TIMED_OUT:
        // The limit is printed in whole seconds from link::kConnectLimit.
        return "timed out: " + device + " did not answer the connection within "
            + std::to_string(link::kConnectLimit.count()) + " s (host unreachable, or filtered)";
    case KELVO_OPEN_NAME_NOT_RESOLVED:
        return "name not resolved: the host of " + device + " is unknown (check the name and DNS)";
    case KELVO_OPEN_SETTINGS_REFUSED:
        return "the server of " + device + " refused the line settings (speed, data bits, parity, stop bits): "
            + "its port is not in RFC 2217 mode, or cannot take them";
    case KELVO_OPEN_CLOSED_AT_ONCE:
        return "the server of " + device + " closed the connection at once: it serves one client, and has one";
    case KELVO_OPEN_NOT_UNDERSTOOD:
        return "address not understood: " + device + " is none of " + NetworkLineForms()
            + " (an IPv6 address in brackets); correct the COM link or the option";
    // NONE means the library gave no cause at all, so no device is named.
    case KELVO_OPEN_NONE:
        return "the link library did not open it (an entry point is missing)";
    // Covers KELVO_OPEN_OTHER and any cause not listed above; a system error of zero leaves only
    // "cannot be opened".
    default:
        return device + " cannot be opened" + SystemSays(opening.systemError);
    }
}

// Each case returns a constant string, so the result may be kept as a label without copying.
const char* OpenCauseName(int cause)
{
    switch (cause) {
    case KELVO_OPEN_NO_DEVICE:
        return "no_device";
    case KELVO_OPEN_DANGLING_LINK:
        return "dangling_link";
    case KELVO_OPEN_PERMISSION:
        return "permission";
    case KELVO_OPEN_IN_USE:
        return "in_use";
    case KELVO_OPEN_NOT_SERIAL:
        return "not_serial";
    case KELVO_OPEN_SETTINGS:
        return "settings";
    case KELVO_OPEN_CONNECTION_REFUSED:
        return "connection_refused";
    case KELVO_OPEN_TIMED_OUT:
        return "timed_out";
    case KELVO_OPEN_NAME_NOT_RESOLVED:
        return "name_not_resolved";
    case KELVO_OPEN_SETTINGS_REFUSED:
        return "settings_refused";
    case KELVO_OPEN_CLOSED_AT_ONCE:
        return "closed_at_once";
    case KELVO_OPEN_NOT_UNDERSTOOD:
        return "not_understood";
    // KELVO_OPEN_OTHER, NONE, OK and any unknown value all share "other", so a label series never
    // gets a new value from an unexpected cause.
    default:
        return "other";
    }
}

} // namespace kelvo::log
