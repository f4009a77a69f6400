// The allow-list: its texts parsed, and peers matched against it, IPv4, IPv6 and IPv4-mapped, at
// every prefix where a byte-wise or bit-wise slip would show. The peers are built here, so no
// second interface is needed; every expected value is written out by hand.
#include "NetworkAddress.h"

#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

// A peer as accept(2) gives it: an IPv4 text in a sockaddr_in, any other in a sockaddr_in6.
sockaddr_storage Peer(const std::string& text) {
    sockaddr_storage address{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(5025);
        return address;
    }
    address = {};
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) != 1)
        ADD_FAILURE() << "the test's peer " << text << " is no address";
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(5025);
    return address;
}

struct TParseRow {
    const char* Text;
    bool Valid;
    bool V6;
    std::array<std::uint8_t, 16> Bytes;
    unsigned Prefix;
};

TEST(NetworkAddress, ParsesNetworksAndRefusesMalformedTexts) {
    const std::vector<TParseRow> rows = {
        {"192.168.10.0/24", true, false, {192, 168, 10, 0}, 24},
        {"192.0.2.7", true, false, {192, 0, 2, 7}, 32},
        {"0.0.0.0/0", true, false, {}, 0},
        {"10.0.0.0/8", true, false, {10}, 8},
        {"203.0.113.9/32", true, false, {203, 0, 113, 9}, 32},
        {"2001:db8::/32", true, true, {0x20, 0x01, 0x0d, 0xb8}, 32},
        {"::1", true, true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128},
        {"::/0", true, true, {}, 0},
        {"fe80::/64", true, true, {0xfe, 0x80}, 64},
        {"::ffff:192.0.2.1/120",
         true,
         true,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1},
         120},
        // Malformed: nothing parsed.
        {"", false, false, {}, 0},
        {"/24", false, false, {}, 0},
        {"192.168.10.0/", false, false, {}, 0},
        {"192.168.10.0/33", false, false, {}, 0},
        {"2001:db8::/129", false, false, {}, 0},
        {"192.168.10.0/-1", false, false, {}, 0},
        {"192.168.10.0/+8", false, false, {}, 0},
        {"192.168.10.0/ 24", false, false, {}, 0},
        {"192.168.10.0 /24", false, false, {}, 0},
        {"192.168.10.0/24/8", false, false, {}, 0},
        {"192.168.10.0/0024", false, false, {}, 0},
        {"192.168.10.0/1e1", false, false, {}, 0},
        {"192.168.10/24", false, false, {}, 0},
        {"256.1.1.1", false, false, {}, 0},
        {"192.168.10.0.1", false, false, {}, 0},
        {"localhost", false, false, {}, 0},
        {"2001:db8:::1/64", false, false, {}, 0},
        {"[::1]/128", false, false, {}, 0},
        {"fe80::1%eth0", false, false, {}, 0},
        {"192.168.10.0/24 ", false, false, {}, 0},
    };
    for (const TParseRow& row : rows) {
        SCOPED_TRACE(std::string("\"") + row.Text + '"');
        const std::optional<TScpiNetwork> network = ParseScpiNetwork(row.Text);
        ASSERT_EQ(network.has_value(), row.Valid);
        if (!network)
            continue;
        EXPECT_EQ(network->V6, row.V6);
        EXPECT_EQ(network->Prefix, row.Prefix);
        if (row.V6)
            EXPECT_EQ(network->Bytes, row.Bytes);
        else
            EXPECT_TRUE(
                std::equal(row.Bytes.begin(), row.Bytes.begin() + 4, network->Bytes.begin()));
    }
}

struct TMatchRow {
    const char* Network;
    const char* Peer;
    bool Inside;
};

// For each prefix a peer that shares every bit of it but differs in the next, and one that
// differs in its last bit: the first inside, the second not.
TEST(NetworkAddress, MatchesPeersAtEveryPrefix) {
    const std::vector<TMatchRow> rows = {
        // IPv4 networks, IPv4 peers.
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "0.0.0.1", true},
        {"128.0.0.0/1", "255.1.2.3", true},
        {"128.0.0.0/1", "126.255.255.255", false},
        {"10.0.0.0/7", "11.200.0.1", true},
        {"10.0.0.0/7", "12.0.0.1", false},
        {"10.0.0.0/7", "8.0.0.1", false},
        {"10.0.0.0/8", "10.255.255.255", true},
        {"10.0.0.0/8", "11.0.0.0", false},
        {"10.128.0.0/9", "10.255.0.1", true},
        {"10.128.0.0/9", "10.127.255.255", false},
        {"192.168.0.0/15", "192.169.255.1", true},
        {"192.168.0.0/15", "192.170.0.1", false},
        {"192.168.0.0/16", "192.168.255.255", true},
        {"192.168.0.0/16", "192.169.0.0", false},
        {"192.168.128.0/17", "192.168.200.1", true},
        {"192.168.128.0/17", "192.168.127.1", false},
        {"198.51.100.0/23", "198.51.101.7", true},
        {"198.51.100.0/23", "198.51.102.7", false},
        {"192.168.10.0/24", "192.168.10.254", true},
        {"192.168.10.0/24", "192.168.11.1", false},
        {"192.168.10.128/25", "192.168.10.129", true},
        {"192.168.10.128/25", "192.168.10.127", false},
        {"192.0.2.4/31", "192.0.2.5", true},
        {"192.0.2.4/31", "192.0.2.6", false},
        {"192.0.2.4/32", "192.0.2.4", true},
        {"192.0.2.4/32", "192.0.2.5", false},
        {"192.0.2.4", "192.0.2.4", true},
        {"192.0.2.4", "192.0.2.5", false},
        // IPv4-mapped peers (an IPv4 client on a dual-stack socket) against IPv4 networks.
        {"192.168.10.0/24", "::ffff:192.168.10.7", true},
        {"192.168.10.0/24", "::ffff:192.168.11.7", false},
        {"192.0.2.4/32", "::ffff:192.0.2.4", true},
        {"192.0.2.4/31", "::ffff:192.0.2.6", false},
        {"0.0.0.0/0", "::ffff:203.0.113.9", true},
        // An IPv4 network holds IPv4 clients only, however short its prefix.
        {"0.0.0.0/0", "2001:db8::1", false},
        {"192.168.10.0/24", "::c0a8:a07", false},
        {"192.168.10.0/24", "2001:db8::c0a8:a07", false},
        // A mapped IPv6 network holds the IPv4 peers it maps.
        {"::ffff:192.168.10.0/120", "192.168.10.9", true},
        {"::ffff:192.168.10.0/120", "192.168.11.9", false},
        // IPv6 networks, IPv6 peers.
        {"::/0", "2001:db8::1", true},
        {"::/0", "203.0.113.9", true},
        {"8000::/1", "ffff::1", true},
        {"8000::/1", "7fff::1", false},
        {"fc00::/7", "fdab::1", true},
        {"fc00::/7", "fe00::1", false},
        {"ff00::/8", "ff02::1", true},
        {"ff00::/8", "fe80::1", false},
        {"fe80::/9", "fec0::1", true},
        {"fe80::/9", "fe40::1", false},
        {"2000::/15", "2001:db8::1", true},
        {"2000::/15", "2002::1", false},
        {"2001::/16", "2001:ffff::1", true},
        {"2001::/16", "2000:ffff::1", false},
        {"2001:8000::/17", "2001:8001::1", true},
        {"2001:8000::/17", "2001:db8::1", false},
        {"2001:c00::/23", "2001:dff::1", true},
        {"2001:c00::/23", "2001:e00::1", false},
        {"2001:d00::/24", "2001:dff::1", true},
        {"2001:d00::/24", "2001:e00::1", false},
        {"2001:d80::/25", "2001:dff::1", true},
        {"2001:d80::/25", "2001:d7f::1", false},
        {"2001:db8::/31", "2001:db9::1", true},
        {"2001:db8::/31", "2001:dba::1", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"2001:db8:1:2::/64", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:2::/64", "2001:db8:1:3::1", false},
        {"2001:db8::1/128", "2001:db8::1", true},
        {"2001:db8::1/128", "2001:db8::2", false},
        {"2001:db8::1", "2001:db8::1", true},
        {"2001:db8::1", "2001:db8::1:0", false},
    };
    for (const TMatchRow& row : rows) {
        SCOPED_TRACE(std::string(row.Network) + " holds " + row.Peer);
        const std::optional<TScpiNetwork> network = ParseScpiNetwork(row.Network);
        ASSERT_TRUE(network.has_value());
        EXPECT_EQ(InScpiNetwork(Peer(row.Peer), *network), row.Inside);
        EXPECT_EQ(ScpiPeerAllowed(Peer(row.Peer), {*network}), row.Inside);
    }
}

struct TAllowRow {
    const char* Peer;
    bool Loopback;
    bool Allowed;
};

// Loopback peers are let in without a list; any other only by a network of the list, any one.
TEST(NetworkAddress, AllowsLoopbackAlwaysAndOthersByTheList) {
    const std::vector<TScpiNetwork> list = {*ParseScpiNetwork("192.0.2.0/24"),
                                            *ParseScpiNetwork("2001:db8::/48")};
    const std::vector<TAllowRow> rows = {
        {"127.0.0.1", true, true},
        {"127.1.2.3", true, true},
        {"::1", true, true},
        {"::ffff:127.0.0.1", true, true},
        {"192.0.2.200", false, true},
        {"2001:db8:0:5::1", false, true},
        {"::ffff:192.0.2.9", false, true},
        {"192.0.3.1", false, false},
        {"2001:db8:1::1", false, false},
        {"128.0.0.1", false, false},
        {"126.0.0.1", false, false},
        {"::2", false, false},
        {"::127.0.0.1", false, false},
        {"10.0.0.1", false, false},
    };
    for (const TAllowRow& row : rows) {
        SCOPED_TRACE(row.Peer);
        EXPECT_EQ(IsLoopbackAddress(Peer(row.Peer)), row.Loopback);
        EXPECT_EQ(ScpiPeerAllowed(Peer(row.Peer), {}), row.Loopback);
        EXPECT_EQ(ScpiPeerAllowed(Peer(row.Peer), list), row.Allowed);
    }
}

TEST(NetworkAddress, WritesAddressesWithTheirPorts) {
    EXPECT_EQ(AddressText(Peer("192.0.2.1")), "192.0.2.1:5025");
    EXPECT_EQ(AddressText(Peer("2001:db8::1")), "[2001:db8::1]:5025");
    EXPECT_EQ(AddressText(Peer("::ffff:192.0.2.1")), "[::ffff:192.0.2.1]:5025");
}

// Every listener (the raw socket, VXI-11, the web side) takes its addresses from here: without an
// allow-list only loopback ones, and a name that does not resolve is refused with its reason.
TEST(NetworkAddress, ListenersTakeLoopbackAddressesOnlyWithoutAnAllowList) {
    const struct {
        const char* Host;
        bool AllowList;
        const char* Address; // the one address given; empty: refused
        const char* Failure;
    } rows[] = {
        {"127.0.0.1", false, "127.0.0.1:5025", ""},
        {"::1", false, "[::1]:5025", ""},
        {"127.9.9.9", false, "127.9.9.9:5025", ""},
        {"0.0.0.0", false, "",
         "0.0.0.0:5025 is not a loopback address: give --allow ADDRESS/PREFIX for the clients that "
         "may connect"},
        {"192.0.2.7", false, "",
         "192.0.2.7:5025 is not a loopback address: give --allow ADDRESS/PREFIX for the clients "
         "that may connect"},
        {"::", false, "",
         "[::]:5025 is not a loopback address: give --allow ADDRESS/PREFIX for the clients that "
         "may "
         "connect"},
        {"0.0.0.0", true, "0.0.0.0:5025", ""},
        {"192.0.2.7", true, "192.0.2.7:5025", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.Host) + (row.AllowList ? " with an allow-list" : ""));
        std::string failure;
        const std::vector<TListenAddress> addresses =
            ListenAddresses(row.Host, "5025", row.AllowList, failure);
        EXPECT_EQ(failure, row.Failure);
        if (*row.Address == '\0') {
            EXPECT_TRUE(addresses.empty());
        } else {
            ASSERT_EQ(addresses.size(), 1U);
            EXPECT_EQ(AddressText(addresses[0].Address), row.Address);
        }
    }
    std::string failure;
    EXPECT_TRUE(ListenAddresses("no such host", "5025", false, failure).empty());
    EXPECT_EQ(failure.rfind("no such host: ", 0), 0U) << failure;
}

} // namespace
