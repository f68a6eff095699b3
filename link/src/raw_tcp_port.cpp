#include "network_transports.h"

namespace kelvo::link {

namespace {

// The bytes on the wire are the relay's own: the connection's defaults are the whole transport.
class RawTcpPort final : public NetworkPort {
public:
    using NetworkPort::NetworkPort;
};

} // namespace

std::unique_ptr<NetworkPort> MakeRawTcpPort(NetworkAddress address)
{
    return std::make_unique<RawTcpPort>(std::move(address));
}

} // namespace kelvo::link
