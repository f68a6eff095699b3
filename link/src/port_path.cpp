#include "port_path.h"

#include <sys/stat.h>
#include <unistd.h>


namespace kelvo::link {

namespace {

constexpr const char* kLinkPrefix = "/COM";
constexpr const char* kSerialDevicePrefix = "/dev/ttyS"; // COM1 is ttyS0

} // namespace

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
    const std::string directory = CurrentPortDirectory();
    // lstat: a link whose device is gone still names the port, and the open error then shows
    // the link that was tried.
    struct stat status {};
    const bool linkExists = lstat(PortLinkPath(directory, port).c_str(), &status) == 0;
    return PortPathFor(directory, port, linkExists);
}

} // namespace kelvo::link
