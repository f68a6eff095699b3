#include "mbap_stream.h"
#include "network_transports.h"

namespace kelvo::link {

namespace {

// Each request goes out with a transaction identifier of its own and the relay's
// bus address as the unit; only the one answer with both comes back, as an RTU frame.
class ModbusTcpPort final : public NetworkPort {
public:
    using NetworkPort::NetworkPort;

    PortNature Nature() const override
    {
        return {.characterTiming = false, .answersNamed = true, .lineSettings = false};
    }

private:
    void StartFraming() override { stream_.Start(); }
    std::vector<std::uint8_t> Wrap(Bytes request) override { return stream_.Wrap(request); }
    bool Unwrap(Bytes bytes) override { return stream_.Unwrap(bytes, relayBytes_); }
    bool InStep() const override { return stream_.InStep(); }

    MbapStream stream_;
};

} // namespace

std::unique_ptr<NetworkPort> MakeModbusTcpPort(NetworkAddress address)
{
    return std::make_unique<ModbusTcpPort>(std::move(address));
}

} // namespace kelvo::link
