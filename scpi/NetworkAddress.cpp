#include "NetworkAddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

namespace {

constexpr int SendBuffer = 128 * 1024;
constexpr int ReceiveBuffer = 64 * 1024;
// TCP keepalive: the first probe after a minute of silence, then one every 10 s; six unanswered
// ones end the connection, so a peer that vanished frees its slot about two minutes after it last
// spoke. A peer that vanished while responses wait is caught sooner by the stall limit.
constexpr int KeepaliveIdleSeconds = 60;
constexpr int KeepaliveIntervalSeconds = 10;
constexpr int KeepaliveProbes = 6;

} // namespace

std::optional<TScpiNetwork> ParseScpiNetwork(const std::string& text) {
    TScpiNetwork network;
    const std::size_t slash = text.find('/');
    const std::string host = text.substr(0, slash);
    if (inet_pton(AF_INET, host.c_str(), network.Bytes.data()) == 1) {
        network.Prefix = 32;
    } else if (inet_pton(AF_INET6, host.c_str(), network.Bytes.data()) == 1) {
        network.V6 = true;
        network.Prefix = 128;
    } else {
        return std::nullopt;
    }
    if (slash != std::string::npos) {
        const std::string prefix = text.substr(slash + 1);
        if (prefix.empty() || prefix.size() > 3 ||
            prefix.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(prefix) > network.Prefix)
            return std::nullopt;
        network.Prefix = static_cast<unsigned>(std::stoul(prefix));
    }
    return network;
}

std::array<std::uint8_t, 16> MappedAddress(const sockaddr_storage& address) {
    std::array<std::uint8_t, 16> bytes{};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        bytes[10] = 0xFF;
        bytes[11] = 0xFF;
        std::memcpy(bytes.data() + 12, &v4.sin_addr, 4);
    } else {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(bytes.data(), &v6.sin6_addr, 16);
    }
    return bytes;
}

bool InScpiNetwork(const sockaddr_storage& address, const TScpiNetwork& network) {
    const auto bytes = MappedAddress(address);
    std::array<std::uint8_t, 16> base = network.Bytes;
    unsigned prefix = network.Prefix;
    if (!network.V6) {
        // An IPv4 network in the mapped form: its prefix counts after the 96 bits of the mapping.
        base = {};
        base[10] = 0xFF;
        base[11] = 0xFF;
        std::memcpy(base.data() + 12, network.Bytes.data(), 4);
        prefix += 96;
    }
    for (unsigned bit = 0; bit < prefix; ++bit) {
        const unsigned byte = bit / 8;
        const auto mask = static_cast<std::uint8_t>(0x80U >> (bit % 8));
        if ((bytes[byte] & mask) != (base[byte] & mask))
            return false;
    }
    return true;
}

bool IsLoopbackAddress(const sockaddr_storage& address) {
    const auto bytes = MappedAddress(address);
    static constexpr std::array<std::uint8_t, 12> V4Prefix = {0, 0, 0, 0, 0,    0,
                                                              0, 0, 0, 0, 0xFF, 0xFF};
    if (std::equal(V4Prefix.begin(), V4Prefix.end(), bytes.begin()))
        return bytes[12] == 127;
    static constexpr std::array<std::uint8_t, 16> V6Loopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                                0, 0, 0, 0, 0, 0, 0, 1};
    return bytes == V6Loopback;
}

bool ScpiPeerAllowed(const sockaddr_storage& address, const std::vector<TScpiNetwork>& allowed) {
    // A loopback source may always connect: only this machine has one, and the listening address
    // already limits it. (This machine's clients that reach a network address come from that one.)
    if (IsLoopbackAddress(address))
        return true;
    return std::any_of(allowed.begin(), allowed.end(), [&](const TScpiNetwork& network) {
        return InScpiNetwork(address, network);
    });
}

std::string AddressText(const sockaddr_storage& address) {
    std::array<char, INET6_ADDRSTRLEN> host{};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, host.data(), host.size());
        return std::string(host.data()) + ':' + std::to_string(ntohs(v4.sin_port));
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, host.data(), host.size());
    return '[' + std::string(host.data()) + "]:" + std::to_string(ntohs(v6.sin6_port));
}

void SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void SetListeningOptions(int fd, int family) {
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
}

void SetConnectionOptions(int fd) {
    const int on = 1;
    // Responses are whole messages, sent at once: nothing is gained by holding them back.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Small kernel buffers: what a client has not read waits here, where the discard of
    // responses not taken and the stall limit see it, not unseen in the kernel.
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &SendBuffer, sizeof SendBuffer);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer, sizeof ReceiveBuffer);
    // A peer that vanished (a crashed client, a pulled cable) frees its slot on its own.
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &KeepaliveIdleSeconds, sizeof KeepaliveIdleSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &KeepaliveIntervalSeconds,
               sizeof KeepaliveIntervalSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &KeepaliveProbes, sizeof KeepaliveProbes);
}

// Closed with a reset, not a FIN: the client's next send or receive fails at once. After a FIN a
// VISA client's read waits for its timeout, as if the answer were only slow.
void CloseWithReset(int fd) {
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd);
}

std::vector<TListenAddress> ListenAddresses(const std::string& host, const std::string& port,
                                            bool allowListGiven, std::string& failure) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
        failure = host + ": " + gai_strerror(error);
        return {};
    }
    std::vector<TListenAddress> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        TListenAddress address;
        std::memcpy(&address.Address, entry->ai_addr, entry->ai_addrlen);
        address.Length = entry->ai_addrlen;
        address.Family = entry->ai_family;
        if (!allowListGiven && !IsLoopbackAddress(address.Address)) {
            failure = AddressText(address.Address) +
                      " is not a loopback address: give --allow ADDRESS/PREFIX for the clients "
                      "that may connect";
            addresses.clear();
            break;
        }
        addresses.push_back(address);
    }
    freeaddrinfo(found);
    return addresses;
}
