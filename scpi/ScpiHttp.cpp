#include "ScpiHttp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <microhttpd.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <ostream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_storage Stored(const sockaddr* address) {
    sockaddr_storage stored{};
    if (address == nullptr)
        return stored;
    const std::size_t length =
        address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    std::memcpy(&stored, address, length);
    return stored;
}

std::string NumericHost(const sockaddr_storage& address) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* raw =
        address.ss_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(address).sin_addr);
    inet_ntop(address.ss_family, raw, text.data(), text.size());
    return text.data();
}

bool SameHost(const sockaddr* a, const sockaddr_storage& b) {
    if (a == nullptr || a->sa_family != b.ss_family)
        return false;
    if (a->sa_family == AF_INET)
        return std::memcmp(&reinterpret_cast<const sockaddr_in*>(a)->sin_addr,
                           &reinterpret_cast<const sockaddr_in&>(b).sin_addr, 4) == 0;
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, 16) == 0;
}

// The default gateway of an interface from the kernel's IPv4 routes; none for IPv6, whose
// routers are learnt, not configured.
std::string GatewayOf(const std::string& interface) {
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line); // the header
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string destination;
        std::string gateway;
        fields >> name >> destination >> gateway;
        if (name != interface || destination != "00000000")
            continue;
        in_addr address{};
        address.s_addr = static_cast<in_addr_t>(std::stoul(gateway, nullptr, 16));
        std::array<char, INET_ADDRSTRLEN> text{};
        inet_ntop(AF_INET, &address, text.data(), text.size());
        return text.data();
    }
    return "0.0.0.0";
}

// The facts of the interface that holds the connection's own address.
TScpiInterface InterfaceOf(int fd) {
    TScpiInterface where;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return where;
    where.V6 = local.ss_family == AF_INET6;
    where.Address = NumericHost(local);
    const int port = ntohs(where.V6 ? reinterpret_cast<const sockaddr_in6&>(local).sin6_port
                                    : reinterpret_cast<const sockaddr_in&>(local).sin_port);
    where.BaseUrl = "http://" + (where.V6 ? "[" + where.Address + "]" : where.Address) + ':' +
                    std::to_string(port);
    where.Mask = where.V6 ? "::" : "0.0.0.0";
    where.Mac = "00:00:00:00:00:00";
    where.Gateway = where.V6 ? "::" : "0.0.0.0";
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return where;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (!SameHost(entry->ifa_addr, local))
            continue;
        where.Name = entry->ifa_name;
        if (entry->ifa_netmask != nullptr)
            where.Mask = NumericHost(Stored(entry->ifa_netmask));
        break;
    }
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET ||
            where.Name != entry->ifa_name)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen == 6) {
            std::array<char, 18> mac{};
            std::snprintf(mac.data(), mac.size(), "%02x:%02x:%02x:%02x:%02x:%02x",
                          link->sll_addr[0], link->sll_addr[1], link->sll_addr[2],
                          link->sll_addr[3], link->sll_addr[4], link->sll_addr[5]);
            where.Mac = mac.data();
        }
        break;
    }
    freeifaddrs(interfaces);
    if (!where.V6 && !where.Name.empty())
        where.Gateway = GatewayOf(where.Name);
    return where;
}

MHD_Result Send(MHD_Connection* connection, unsigned code, const std::string& body,
                const char* type, bool close) {
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    if (code == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    if (close)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, code, response);
    MHD_destroy_response(response);
    return queued;
}

constexpr const char* PlainText = "text/plain; charset=utf-8";

} // namespace

struct TScpiHttpCallbacks {
    static MHD_Result Allow(void* data, const sockaddr* address, socklen_t) {
        auto& self = *static_cast<TScpiHttp*>(data);
        const sockaddr_storage peer = Stored(address);
        if (ScpiPeerAllowed(peer, self.AllowList))
            return MHD_YES;
        self.Log << "HTTP client " << AddressText(peer) << " refused: not in the allow-list\n"
                 << std::flush;
        return MHD_NO;
    }

    static void Notify(void* data, MHD_Connection* connection, void**,
                       MHD_ConnectionNotificationCode code) {
        auto& self = *static_cast<TScpiHttp*>(data);
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            self.Connections.erase(connection);
            return;
        }
        TScpiHttp::TConnection entry;
        if (const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
            entry.Fd = info->connect_fd;
        if (const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
            entry.Peer = AddressText(Stored(info->client_addr));
        entry.Deadline = self.Events.Now() + self.Limits.RequestDeadline;
        self.Connections[connection] = entry;
    }

    // A response sent whole: the next request on the connection has a deadline of its own.
    static void Completed(void* data, MHD_Connection* connection, void**,
                          MHD_RequestTerminationCode) {
        auto& self = *static_cast<TScpiHttp*>(data);
        const auto found = self.Connections.find(connection);
        if (found != self.Connections.end() && !found->second.Closing)
            found->second.Deadline = self.Events.Now() + self.Limits.RequestDeadline;
    }

    static MHD_Result Answer(void* data, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char*, std::size_t* uploadSize,
                             void**) {
        auto& self = *static_cast<TScpiHttp*>(data);
        const std::string_view verb(method);
        if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD)
            return Send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "read-only: GET and HEAD only\n",
                        PlainText, true);
        // Nothing is uploaded: a request that says it brings a body is answered at once and the
        // connection closed, before any of the body is read.
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                         MHD_HTTP_HEADER_CONTENT_LENGTH);
        const bool body =
            (length != nullptr && std::string_view(length) != "0") ||
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                        MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr ||
            *uploadSize != 0;
        if (body)
            return Send(connection, MHD_HTTP_CONTENT_TOO_LARGE, "no upload\n", PlainText, true);
        const std::string_view path(url);
        if (path == "/metrics")
            return Send(connection, MHD_HTTP_OK, ScpiMetrics(self.Status()),
                        "text/plain; version=0.0.4; charset=utf-8", false);
        if (path == "/lxi/identification") {
            TScpiInterface where;
            if (const MHD_ConnectionInfo* info =
                    MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
                where = InterfaceOf(info->connect_fd);
            return Send(connection, MHD_HTTP_OK, ScpiIdentification(self.Status(), where),
                        "text/xml; charset=utf-8", false);
        }
        if (path == "/")
            return Send(connection, MHD_HTTP_OK, ScpiStatusPage(self.Status()),
                        "text/html; charset=utf-8", false);
        return Send(connection, MHD_HTTP_NOT_FOUND, "not found\n", PlainText, false);
    }
};

TScpiHttp::TScpiHttp(TEventLoop& loop, std::vector<TScpiNetwork> allowed, std::ostream& log,
                     std::function<TScpiStatus()> status, TScpiHttpLimits limits)
    : Events(loop), AllowList(std::move(allowed)), Log(log), Status(std::move(status)),
      Limits(limits) {}

TScpiHttp::~TScpiHttp() {
    Close();
}

std::string TScpiHttp::Listen(const ScpiWire::TEndpoint& endpoint) {
    // The first address the name gives: one listener.
    std::string unresolved;
    const std::vector<TListenAddress> addresses =
        ListenAddresses(endpoint.Host, endpoint.Port, !AllowList.empty(), unresolved);
    if (addresses.empty())
        return unresolved;
    const sockaddr_storage address = addresses.front().Address;
    const socklen_t addressLength = addresses.front().Length;
    const int family = addresses.front().Family;
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return AddressText(address) + ": " + std::strerror(errno);
    SetListeningOptions(fd, family);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), addressLength) != 0 ||
        listen(fd, 16) != 0) {
        std::string failure = AddressText(address) + ": " + std::strerror(errno);
        close(fd);
        return failure;
    }
    SetNonBlocking(fd);
    // No thread and no timeout of its own: the loop runs it, and the deadline is ours. Its
    // memory per connection bounds the request's head; a larger one gets 431 and is closed.
    Daemon = MHD_start_daemon(
        MHD_USE_EPOLL, 0, &TScpiHttpCallbacks::Allow, this, &TScpiHttpCallbacks::Answer, this,
        MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_TIMEOUT, 0U,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, Limits.MaxRequestHead, MHD_OPTION_CONNECTION_LIMIT,
        Limits.MaxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, Limits.MaxConnectionsPerClient,
        MHD_OPTION_NOTIFY_CONNECTION, &TScpiHttpCallbacks::Notify, this,
        MHD_OPTION_NOTIFY_COMPLETED, &TScpiHttpCallbacks::Completed, this, MHD_OPTION_END);
    if (Daemon == nullptr) {
        close(fd);
        return AddressText(address) + ": the web server cannot start";
    }
    Listener = fd;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(Daemon, MHD_DAEMON_INFO_EPOLL_FD);
    const int epoll = info != nullptr ? info->epoll_fd : -1;
    Registered.push_back(Events.AddFile(
        epoll, [] { return static_cast<short>(POLLIN); },
        [this](short revents) {
            if (revents != 0)
                Step();
        }));
    Registered.push_back(Events.AddTimer([this] { return NextDue(); }, [this] { Step(); }));
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    Log << "web page, identification and metrics on http://" << AddressText(bound) << "/\n"
        << std::flush;
    return {};
}

void TScpiHttp::Step() {
    EndOverdue();
    MHD_run(Daemon);
}

void TScpiHttp::EndOverdue() {
    const double now = Events.Now();
    for (auto& [connection, entry] : Connections) {
        if (entry.Closing || now < entry.Deadline)
            continue;
        entry.Closing = true;
        shutdown(entry.Fd, SHUT_RDWR);
        Log << "HTTP client " << entry.Peer << " closed: no whole request and response within "
            << Limits.RequestDeadline << " s\n"
            << std::flush;
    }
}

std::optional<double> TScpiHttp::NextDue() const {
    std::optional<double> next;
    MHD_UNSIGNED_LONG_LONG milliseconds = 0;
    if (Daemon != nullptr && MHD_get_timeout(Daemon, &milliseconds) == MHD_YES)
        next = Events.Now() + static_cast<double>(milliseconds) / 1000.0;
    for (const auto& [connection, entry] : Connections)
        if (!entry.Closing && (!next || entry.Deadline < *next))
            next = entry.Deadline;
    return next;
}

void TScpiHttp::Close() {
    for (const TEventLoop::THandle handle : Registered)
        Events.Remove(handle);
    Registered.clear();
    if (Daemon != nullptr)
        MHD_stop_daemon(Daemon);
    Daemon = nullptr;
    Connections.clear();
    if (Listener >= 0)
        close(Listener);
    Listener = -1;
}
