// libFuzzer target: any text as the target of a COM<n> link. Nothing may crash; an address that
// parses is a URL (it has a scheme), names a host and a port that can be connected to, and
// written back in its one form it parses to the same address, which writes the same text again.
//
// Input: the text as it stands in the link.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "network_address.h"

namespace {

using namespace kelvo::link;

// A broken property names its line before the abort that libFuzzer reports.
void Require(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "%s:%d: the property does not hold\n", __FILE__, line);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool looksLikeUrl = LooksLikeUrl(text);
    const std::optional<NetworkAddress> address = ParseNetworkAddress(text);
    if (!address) {
        return 0;
    }
    Require(looksLikeUrl);
    Require(address->url == text);
    Require(!address->host.empty() && address->port != 0);
    Require(address->host.find_first_of("[]/@ \t\r\n") == std::string::npos);
    Require(address->host.find('\0') == std::string::npos);

    const std::string written = NetworkUrl(*address);
    const std::optional<NetworkAddress> again = ParseNetworkAddress(written);
    Require(again.has_value());
    Require(again->scheme == address->scheme && again->host == address->host && again->port == address->port);
    Require(again->url == written && NetworkUrl(*again) == written);
    return 0;
}
