// Which link targets name a network line, and what they name.
#include <gtest/gtest.h>

#include "link_test_support.h"
#include "network_address.h"

namespace kelvo::link {
namespace {

TEST(NetworkAddress, TheThreeSchemesWithEveryKindOfHost)
{
    // Each case is a URL and the scheme, host and port it must parse to.
    struct Case {
        const char* url;
        NetworkScheme scheme;
        const char* host;
        std::uint16_t port;
    };
    // A bracketed IPv6 host is reported without its brackets but keeps a zone such as %eth0, and
    // ports 1 and 65535 are the ends of the accepted range.
    const Case cases[] = {
        {"socket://192.0.2.7:4001", NetworkScheme::RawTcp, "192.0.2.7", 4001},
        {"rfc2217://cabinet-3.example.net:2217", NetworkScheme::Rfc2217, "cabinet-3.example.net", 2217},
        {"modbus-tcp://[2001:db8::7]:502", NetworkScheme::ModbusTcp, "2001:db8::7", 502},
        {"socket://[::1]:1", NetworkScheme::RawTcp, "::1", 1},
        {"socket://localhost:65535", NetworkScheme::RawTcp, "localhost", 65535},
        {"modbus-tcp://[fe80::1%eth0]:502", NetworkScheme::ModbusTcp, "fe80::1%eth0", 502},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<NetworkAddress> address = ParseNetworkAddress(c.url);
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(address->scheme, c.scheme);
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        // The parsed address keeps the full URL text it came from.
        EXPECT_EQ(address->url, c.url);
        EXPECT_TRUE(LooksLikeUrl(c.url));
    }
}

TEST(NetworkAddress, WhatIsNotUnderstood)
{
    // A URL all the same (the open says the address is not understood), but none of the forms.
    const char* const malformed[] = {
        "socket://192.0.2.7",      "socket://192.0.2.7:",      "socket://:4001",
        "socket://192.0.2.7:0",    "socket://192.0.2.7:65536", "socket://192.0.2.7:40x1",
        "socket://2001:db8::7:502", "modbus-tcp://[2001:db8::7]502", "modbus-tcp://[host]:502",
        "rfc2217://host:2217/",    "tcp://host:4001",
        "socket://ho st:4001",     "socket://user@host:4001",  "socket://[2001:db8::7:502",
    };
    // Ports 0 or 65536, an IPv6 host without brackets, a trailing path, user info and an unknown
    // scheme all fail to parse, yet each still counts as a URL.
    for (const char* url : malformed) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(ParseNetworkAddress(url).has_value());
        EXPECT_TRUE(LooksLikeUrl(url));
    }
    // Paths of devices stay paths.
    for (const char* path : {"/dev/ttyUSB0", "../pts/3", "ttyS0", "://x", "/dev/serial/by-id/usb-1a86:7523"}) {
        SCOPED_TRACE(path);
        // "://x" has no scheme before its separator, and a colon inside a device path does not
        // make it a URL.
        EXPECT_FALSE(LooksLikeUrl(path));
    }
}

TEST(NetworkAddress, ALinkToAUrlIsDanglingAsAFileYetNamesTheLine)
{
    test::PortDirectory ports;
    ports.Link(5, "socket://127.0.0.1:4001");
    ports.Link(6, "/dev/null");
    const std::string dir = ports.ports().string();
    // COM5 points at a URL, so no file exists there, yet the target is returned; COM6 points at a
    // real file, COM7 has no link, and /dev/null is no link at all.
    EXPECT_EQ(UrlLinkTarget(dir + "/COM5"), std::optional<std::string>("socket://127.0.0.1:4001"));
    EXPECT_EQ(UrlLinkTarget(dir + "/COM6"), std::nullopt);
    EXPECT_EQ(UrlLinkTarget(dir + "/COM7"), std::nullopt);
    EXPECT_EQ(UrlLinkTarget("/dev/null"), std::nullopt);
}

} // namespace
} // namespace kelvo::link
