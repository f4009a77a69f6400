#pragma once

// The server's sockets and addresses: the allow-list and the matching of a peer against it, the
// loopback test, the text of an address, and the options of listening and connected sockets. Free
// functions over sockaddr_storage, so that a test builds any peer without a second interface.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

// "192.168.10.0/24", "2001:db8::/32", or one address without a prefix.
struct TScpiNetwork {
    bool V6 = false;
    std::array<std::uint8_t, 16> Bytes{};
    unsigned Prefix = 0;
};
std::optional<TScpiNetwork> ParseScpiNetwork(const std::string& text);

// The address as 16 bytes, an IPv4 address in its IPv6-mapped form, so that one allow-list entry
// covers a client whichever socket it came in on.
std::array<std::uint8_t, 16> MappedAddress(const sockaddr_storage& address);
bool InScpiNetwork(const sockaddr_storage& address, const TScpiNetwork& network);
bool IsLoopbackAddress(const sockaddr_storage& address);
// A loopback peer always, else one in any network of the list.
bool ScpiPeerAllowed(const sockaddr_storage& address, const std::vector<TScpiNetwork>& allowed);
// "192.0.2.1:5025", "[2001:db8::1]:5025".
std::string AddressText(const sockaddr_storage& address);

// One address a listener binds, as the resolver gave it.
struct TListenAddress {
    sockaddr_storage Address{};
    socklen_t Length = 0;
    int Family = AF_UNSPEC;
};
// Every address host and port name, in the resolver's order, for each listener of the server (the
// raw socket, VXI-11, the web side): none, with failure saying why, when the name does not
// resolve or, without an allow-list, any of them is not loopback. The one place where that rule is
// kept.
std::vector<TListenAddress> ListenAddresses(const std::string& host, const std::string& port,
                                            bool allowListGiven, std::string& failure);

void SetNonBlocking(int fd);
// The options of a listening socket, before it binds.
void SetListeningOptions(int fd, int family);
// The options of an accepted connection: no delay, small buffers, keepalive.
void SetConnectionOptions(int fd);
// Closed with a reset, not a FIN.
void CloseWithReset(int fd);
