/*
 * Builds the unconnected transport port for a network URL, choosing the factory by the parsed
 * scheme.
 */
#include "network_line.h"

#include "network_address.h"
#include "network_transports.h"

namespace kelvo::link {

std::unique_ptr<SerialPort> MakeNetworkPort(const std::string& url)
{
    std::optional<NetworkAddress> address = ParseNetworkAddress(url);
    if (!address) {
        return nullptr;
    }
    switch (address->scheme) {
    case NetworkScheme::Rfc2217: return MakeRfc2217Port(std::move(*address));
    case NetworkScheme::ModbusTcp: return MakeModbusTcpPort(std::move(*address));
    // Raw TCP, and any scheme not returned above, share the raw transport.
    case NetworkScheme::RawTcp: break;
    }
    return MakeRawTcpPort(std::move(*address));
}

} // namespace kelvo::link
