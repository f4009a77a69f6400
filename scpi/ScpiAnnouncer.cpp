#include "ScpiAnnouncer.h"

#include "GroupMembership.h"
#include "ScpiInstrument.h"

#include <algorithm>
#include <array>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/watch.h>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
#include <ostream>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Where one listening socket is announced.
struct TTarget {
    const char* Type = ScpiRawServiceType;
    bool InstrumentText = true;
    AvahiIfIndex Interface = AVAHI_IF_UNSPEC;
    AvahiProtocol Protocol = AVAHI_PROTO_UNSPEC;
    std::uint16_t Port = 0;
    std::string Where; // "every interface", "lab0"
};

bool SameAddress(const sockaddr* a, const sockaddr_storage& b) {
    if (a == nullptr || a->sa_family != b.ss_family)
        return false;
    if (a->sa_family == AF_INET)
        return std::memcmp(&reinterpret_cast<const sockaddr_in*>(a)->sin_addr,
                           &reinterpret_cast<const sockaddr_in&>(b).sin_addr, 4) == 0;
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, 16) == 0;
}

// The socket's target, or nothing for a socket on loopback, which no other host can reach.
std::optional<TTarget> TargetOf(int fd) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return std::nullopt;
    TTarget target;
    bool wildcard = false;
    if (bound.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(bound);
        const std::uint32_t address = ntohl(v4.sin_addr.s_addr);
        if ((address >> 24) == 127)
            return std::nullopt;
        wildcard = address == INADDR_ANY;
        target.Protocol = AVAHI_PROTO_INET;
        target.Port = ntohs(v4.sin_port);
    } else if (bound.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(bound);
        if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr))
            return std::nullopt;
        wildcard = IN6_IS_ADDR_UNSPECIFIED(&v6.sin6_addr);
        target.Protocol = AVAHI_PROTO_INET6;
        target.Port = ntohs(v6.sin6_port);
    } else {
        return std::nullopt;
    }
    target.Where = "every interface";
    if (wildcard)
        return target;
    // An address of one interface: announced there only, where clients can reach it.
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) == 0) {
        for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
            if (!SameAddress(entry->ifa_addr, bound))
                continue;
            target.Interface = static_cast<AvahiIfIndex>(if_nametoindex(entry->ifa_name));
            target.Where = entry->ifa_name;
            break;
        }
        freeifaddrs(interfaces);
    }
    return target;
}

// A DNS label holds 63 bytes; a long host name is cut, never inside a UTF-8 character.
std::string ServiceNameFor(const char* host) {
    std::string name = std::string(ScpiIdentity::Model) + " on " + (host != nullptr ? host : "");
    constexpr std::size_t Label = 63;
    if (name.size() > Label) {
        std::size_t cut = Label;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name;
}

} // namespace

struct TScpiAnnouncer::TState {
    TState(std::ostream& log, std::string version) : Log(log), Version(std::move(version)) {}

    ~TState() {
        for (const int fd : Wake)
            if (fd >= 0)
                close(fd);
    }

    std::ostream& Log;
    std::string Version;
    // Every call to avahi-daemon waits for its answer, up to the bus's timeout (25 s) when the
    // daemon hangs: the client lives on Avahi's own thread, never the server's. What follows is
    // that thread's once it runs, but the log, which is the server's: lines said there wait in
    // Lines, and a byte in the pipe has the server write them.
    AvahiThreadedPoll* Loop = nullptr;
    std::vector<TTarget> Targets;
    AvahiClient* Client = nullptr;
    AvahiEntryGroup* Group = nullptr;
    std::string Name;     // the service's name; empty until the host's name is known
    bool Renamed = false; // a collision gave it another name, which stays
    bool SaidWaiting = false;

    std::mutex Lock;
    std::vector<std::string> Lines;
    std::array<int, 2> Wake{-1, -1};

    void Say(const std::string& line) {
        {
            const std::lock_guard guard(Lock);
            Lines.push_back(line);
        }
        // A full pipe already wakes the server.
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = write(Wake[1], &byte, 1);
    }

    // On the server's thread: the lines said since the last time, in their order.
    void WriteLines() {
        std::vector<std::string> lines;
        {
            const std::lock_guard guard(Lock);
            lines.swap(Lines);
        }
        for (const std::string& line : lines)
            Log << line << '\n';
        Log << std::flush;
    }

    void Connect() {
        int error = 0;
        // NO_FAIL: without a running daemon the client waits for one to start (and says so
        // through the state callback) instead of failing.
        AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(Loop), AVAHI_CLIENT_NO_FAIL,
                                               &ClientChanged, this, &error);
        if (client == nullptr) {
            std::string line = std::string("not announced on the network: avahi-daemon cannot be "
                                           "reached on the system bus (") +
                               avahi_strerror(error) + ")";
            // The bus turns away a user it cannot look up, such as one made for a service's run
            // alone (systemd's DynamicUser= without a system user of that name).
            if (error != AVAHI_ERR_NO_DAEMON && !platform::NameService().AccountName(getuid()))
                line += "; the bus refuses user " + std::to_string(getuid()) +
                        ", which the name service does not know";
            Say(line + "; serving without it");
            return;
        }
        Client = client;
    }

    void Disconnect() {
        if (Group != nullptr)
            avahi_entry_group_free(Group);
        Group = nullptr;
        if (Client != nullptr)
            avahi_client_free(Client);
        Client = nullptr;
    }

    void Register(AvahiClient* client) {
        if (!Renamed)
            Name = ServiceNameFor(avahi_client_get_host_name(client));
        if (Group == nullptr) {
            Group = avahi_entry_group_new(client, &GroupChanged, this);
            if (Group == nullptr) {
                Say(std::string("not announced on the network: ") +
                    avahi_strerror(avahi_client_errno(client)));
                return;
            }
        }
        avahi_entry_group_reset(Group);
        // The TXT keys that instrument-discovery tools read, from *IDN?'s fields; the list is
        // built backwards, so it is turned round to put the version of the record first.
        AvahiStringList* text = avahi_string_list_new(
            "txtvers=1", (std::string("Manufacturer=") + ScpiIdentity::Maker).c_str(),
            (std::string("Model=") + ScpiIdentity::Model).c_str(),
            (std::string("SerialNumber=") + ScpiIdentity::SerialNumber).c_str(),
            ("FirmwareVersion=" + Version).c_str(), nullptr);
        text = avahi_string_list_reverse(text);
        // The page's record names its path, as web browsers' service finders read it.
        AvahiStringList* page = avahi_string_list_new("path=/", nullptr);
        int error = AVAHI_OK;
        for (const TTarget& target : Targets) {
            error = avahi_entry_group_add_service_strlst(
                Group, target.Interface, target.Protocol, static_cast<AvahiPublishFlags>(0),
                Name.c_str(), target.Type, nullptr, nullptr, target.Port,
                target.InstrumentText ? text : page);
            if (error != AVAHI_OK)
                break;
        }
        avahi_string_list_free(page);
        avahi_string_list_free(text);
        if (error == AVAHI_ERR_COLLISION) {
            Rename(client);
            return;
        }
        if (error == AVAHI_OK)
            error = avahi_entry_group_commit(Group);
        if (error != AVAHI_OK)
            Say(std::string("not announced on the network: ") + avahi_strerror(error));
    }

    // Another service on the network has the name: the next one free ("… #2"), kept from then on.
    void Rename(AvahiClient* client) {
        char* next = avahi_alternative_service_name(Name.c_str());
        Say("the name \"" + Name + "\" is taken on the network: announcing as \"" + next + '"');
        Name = next;
        avahi_free(next);
        Renamed = true;
        Register(client);
    }

    // The targets of each type together, in the order of the types: "(_scpi-raw._tcp: port 5025
    // on every interface; _http._tcp: port 80 on lab0)".
    std::string Announced() const {
        std::string line = "announced on the network as \"" + Name + "\" (";
        const char* type = nullptr;
        for (const TTarget& target : Targets) {
            const bool first = type == nullptr;
            if (first || std::strcmp(type, target.Type) != 0) {
                line += (first ? "" : "; ") + std::string(target.Type) + ": ";
                type = target.Type;
            } else {
                line += ", ";
            }
            line += "port " + std::to_string(target.Port) + " on " + target.Where +
                    (target.Protocol == AVAHI_PROTO_INET6 ? " (IPv6)" : "");
        }
        return line + ")";
    }

    static void ClientChanged(AvahiClient* client, AvahiClientState state, void* data) {
        auto& self = *static_cast<TState*>(data);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self.SaidWaiting = false;
            self.Register(client);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host's own name is being settled: announced again once it runs.
            if (self.Group != nullptr)
                avahi_entry_group_reset(self.Group);
            break;
        case AVAHI_CLIENT_CONNECTING:
            if (!self.SaidWaiting)
                self.Say("not announced yet: avahi-daemon is not running; announced once it "
                         "starts");
            self.SaidWaiting = true;
            break;
        case AVAHI_CLIENT_FAILURE:
            if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
                // The daemon stopped or restarted: a new client waits for it to come back.
                self.Say("avahi-daemon went away: not announced until it is back");
                self.SaidWaiting = true;
                if (self.Client == nullptr)
                    self.Client = client;
                self.Disconnect();
                self.Connect();
            } else {
                self.Say(std::string("not announced on the network: ") +
                         avahi_strerror(avahi_client_errno(client)));
            }
            break;
        }
    }

    static void GroupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
        auto& self = *static_cast<TState*>(data);
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self.Say(self.Announced());
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            self.Rename(avahi_entry_group_get_client(group));
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self.Say(std::string("not announced on the network: ") +
                     avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    }
};

TScpiAnnouncer::TScpiAnnouncer(std::ostream& log, std::string version)
    : State(std::make_unique<TState>(log, std::move(version))) {}

TScpiAnnouncer::~TScpiAnnouncer() {
    Unregister();
    if (State->Loop != nullptr) {
        // Waits for a call the thread is in, as long as the daemon takes to answer it.
        avahi_threaded_poll_stop(State->Loop);
        State->Disconnect();
        avahi_threaded_poll_free(State->Loop);
    }
    State->WriteLines();
}

void TScpiAnnouncer::Start(const std::vector<TScpiAnnounced>& services) {
    std::vector<TTarget>& targets = State->Targets;
    std::vector<const char*> loopbackOnly;
    for (const TScpiAnnounced& service : services) {
        const std::size_t before = targets.size();
        for (const int listener : service.Sockets) {
            std::optional<TTarget> target = TargetOf(listener);
            if (!target)
                continue;
            target->Type = service.Type;
            target->InstrumentText = service.InstrumentText;
            if (service.Port != 0)
                target->Port = service.Port;
            // One port per type, interface and protocol: a wildcard address covers the others.
            const auto same = [&](const TTarget& other) {
                return std::strcmp(other.Type, target->Type) == 0 &&
                       other.Protocol == target->Protocol;
            };
            const bool covered =
                std::any_of(targets.begin(), targets.end(), [&](const auto& other) {
                    return same(other) && (other.Interface == AVAHI_IF_UNSPEC ||
                                           other.Interface == target->Interface);
                });
            if (covered)
                continue;
            if (target->Interface == AVAHI_IF_UNSPEC)
                std::erase_if(targets, same);
            targets.push_back(*target);
        }
        if (targets.size() == before && !service.Sockets.empty())
            loopbackOnly.push_back(service.Type);
    }
    if (targets.empty()) {
        State->Log << "not announced on the network: it listens on loopback only\n" << std::flush;
        return;
    }
    for (const char* type : loopbackOnly)
        State->Log << "not announced as " << type << ": it listens on loopback only\n"
                   << std::flush;
    if (pipe2(State->Wake.data(), O_CLOEXEC | O_NONBLOCK) == 0)
        State->Loop = avahi_threaded_poll_new();
    if (State->Loop == nullptr) {
        State->Log << "not announced on the network: its thread cannot be made ("
                   << std::strerror(errno) << "); serving without it\n"
                   << std::flush;
        return;
    }
    // The client is made on the thread, by a timeout due at once: making it asks the daemon.
    const AvahiPoll* api = avahi_threaded_poll_get(State->Loop);
    timeval now{};
    gettimeofday(&now, nullptr);
    api->timeout_new(
        api, &now,
        [](AvahiTimeout* timeout, void* data) {
            auto& state = *static_cast<TState*>(data);
            const AvahiPoll* loop = avahi_threaded_poll_get(state.Loop);
            loop->timeout_free(timeout);
            state.Connect();
        },
        State.get());
    // The thread takes the signal mask it is started with: SIGINT and SIGTERM stay the server's.
    sigset_t stops{};
    sigset_t before{};
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    const int started = avahi_threaded_poll_start(State->Loop);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (started != 0) {
        State->Log << "not announced on the network: " << avahi_strerror(started)
                   << "; serving without it\n"
                   << std::flush;
        avahi_threaded_poll_free(State->Loop);
        State->Loop = nullptr;
    }
}

void TScpiAnnouncer::Register(TEventLoop& loop) {
    Unregister();
    const int fd = State->Wake[0];
    if (fd < 0)
        return;
    Events = &loop;
    Event = loop.AddFile(
        fd, [] { return static_cast<short>(POLLIN); },
        [this, fd](short revents) {
            if (revents == 0)
                return;
            std::array<char, 64> drained{};
            while (read(fd, drained.data(), drained.size()) > 0) {
            }
            State->WriteLines();
        });
}

void TScpiAnnouncer::Unregister() {
    if (Events != nullptr)
        Events->Remove(Event);
    Events = nullptr;
}
