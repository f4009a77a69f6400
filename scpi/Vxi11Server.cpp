#include "Vxi11Server.h"

#include "ScpiParser.h"
#include "Vxi11.h"
#include "Vxi11Rpc.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <ostream>
#include <poll.h>
#include <rpc/rpc.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::size_t ReadChunk = std::size_t{64} * 1024;
// The most data one device_read gives, whatever it asks for: a larger response comes in parts.
constexpr std::size_t MaxReadData = std::size_t{1024} * 1024;
// Input of a link that has not ended a message yet, at most: the raw socket's line bound.
constexpr std::size_t MaxInput = std::size_t{64} * 1024;
// The service requests waiting to go to a client's interrupt channel, at most.
constexpr std::size_t MaxInterruptOutput = std::size_t{64} * 1024;
// The service request bit of the status byte.
constexpr std::uint8_t ServiceBit = 0x40;

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// The peer's host, without its port: an abort channel's client is the core channel's.
std::array<std::uint8_t, 16> HostOf(const sockaddr_storage& address) {
    return MappedAddress(address);
}

double SecondsFromMilliseconds(unsigned long value) {
    return static_cast<double>(value) / 1000.0;
}

} // namespace

struct TVxi11Server::TDeferred {
    Vxi11::TCall Call;
    double Started = 0.0;  // when it first came, on the instrument's clock
    double Deadline = 0.0; // when its wait is over
};

struct TVxi11Server::TChannel {
    TChannel(int fd, std::string peer, TKind kind, const sockaddr_storage& address)
        : Fd(fd), Peer(std::move(peer)), Kind(kind), Host(HostOf(address)), Address(address) {}
    ~TChannel() {
        if (Fd >= 0)
            close(Fd);
    }
    TChannel(const TChannel&) = delete;
    TChannel& operator=(const TChannel&) = delete;

    int Fd;
    std::string Peer;
    TKind Kind;
    std::array<std::uint8_t, 16> Host;
    sockaddr_storage Address;
    TEventLoop::THandle Event = 0;
    Vxi11::TRecordReader Reader;
    double RecordSince = 0.0; // when the record under way began
    bool InRecord = false;
    double Active = 0.0; // the last call that came, for the idle limit
    std::string Out;
    std::size_t Sent = 0;
    bool Closed = false;
    std::optional<TDeferred> Waiting; // a call answered later; the records behind it wait
    // Of a core channel: the interrupt channel it asked for.
    TChannel* Interrupt = nullptr;
    std::uint32_t InterruptProgram = 0;
    std::uint32_t InterruptVersion = 0;
    // Of an interrupt channel: still connecting.
    bool Connecting = false;

    std::size_t Pending() const { return Out.size() - Sent; }
    bool WantsInput() const {
        if (Kind == TKind::Interrupt)
            return !Connecting; // its replies are read and dropped
        return !Closed && !Waiting && Pending() == 0 && !Reader.Broken();
    }
};

struct TVxi11Server::TLink {
    TLink(std::int32_t id, TChannel& channel, TScpiInstrument& instrument)
        : Id(id), Channel(&channel), Session(instrument) {}
    std::int32_t Id;
    TChannel* Channel;
    TScpiSession Session;
    std::string In;                    // a message not ended yet
    std::deque<std::string> Messages;  // ended, not run yet: behind one that waits for a run
    std::deque<std::string> Responses; // not yet read, the first maybe in part
    bool AbortAsked = false;           // device_abort for the call it waits in
    bool ServiceRequests = false;      // device_enable_srq
    std::string Handle;                // what device_intr_srq gives back
    bool ServiceWas = false;           // the status byte's RQS when last looked at
};

TVxi11Server::TVxi11Server(TScpiInstrument& instrument, TScpiServer& server,
                           std::vector<TScpiNetwork> allowed, std::ostream& log, bool verbose)
    : Instrument(instrument), Server(server), Events(server.Loop()), AllowList(std::move(allowed)),
      Log(log), Verbose(verbose) {
    Server.CountBeside([this] { return Links(); });
    OwnEvents.push_back(Events.AddTimer([this] { return NextDue(); }, [this] { Expire(); }, 0.0,
                                        TScpiServer::LimitRank));
    OwnEvents.push_back(Events.AddRoundEnd([this] { RoundEnd(); }));
}

TVxi11Server::~TVxi11Server() {
    Close();
    for (const TEventLoop::THandle event : OwnEvents)
        Events.Remove(event);
    Server.CountBeside({});
}

std::size_t TVxi11Server::Links() const {
    return LinkList.size();
}

std::string TVxi11Server::Listen(const TScpiEndpoint& endpoint) {
    // The first address the name gives: one listener.
    std::string unresolved;
    const std::vector<TListenAddress> addresses =
        ListenAddresses(endpoint.Host, endpoint.Port, !AllowList.empty(), unresolved);
    if (addresses.empty())
        return unresolved;
    const sockaddr_storage address = addresses.front().Address;
    const socklen_t addressLength = addresses.front().Length;
    const int family = addresses.front().Family;
    const auto bindOne = [&](sockaddr_storage where, TKind kind, std::uint16_t& port) {
        const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return AddressText(where) + ": " + ErrnoText(errno);
        SetListeningOptions(fd, family);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&where), addressLength) != 0 ||
            listen(fd, 16) != 0) {
            std::string why = AddressText(where) + ": " + ErrnoText(errno);
            close(fd);
            return why;
        }
        SetNonBlocking(fd);
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
        port = bound.ss_family == AF_INET6
                   ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                   : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
        Listeners.push_back(fd);
        ListenerEvents.push_back(Events.AddFile(
            fd, [] { return static_cast<short>(POLLIN); },
            [this, fd, kind](short revents) {
                if ((revents & POLLIN) != 0)
                    Accept(fd, kind);
            },
            TScpiServer::ListenerRank));
        Log << "listening for VXI-11 "
            << (kind == TKind::Core ? "(core channel)" : "(abort channel)") << " on "
            << AddressText(bound) << '\n'
            << std::flush;
        return std::string();
    };
    if (std::string failure = bindOne(address, TKind::Core, CorePortNumber); !failure.empty())
        return failure;
    // The abort channel on the next port, so that a firewall opens two known ports; on any free
    // one when the core channel took any.
    sockaddr_storage abort = address;
    const std::uint16_t abortPort =
        endpoint.Port == "0" ? 0 : static_cast<std::uint16_t>(CorePortNumber + 1);
    if (abort.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&abort)->sin6_port = htons(abortPort);
    else
        reinterpret_cast<sockaddr_in*>(&abort)->sin_port = htons(abortPort);
    return bindOne(abort, TKind::Abort, AbortPortNumber);
}

namespace {

// Registers a program on TCP at the port, as the portmapper's clients ask for it: rpcb_set over
// rpcbind's local socket, with the address made here (libtirpc's pmap_set leaks the one it makes).
bool RegisterProgram(std::uint32_t program, std::uint16_t port) {
    netconfig* transport = getnetconfigent("tcp");
    if (transport == nullptr)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    netbuf where{sizeof address, sizeof address, &address};
    const bool done = rpcb_set(program, Vxi11::Version, transport, &where) != 0;
    freenetconfigent(transport);
    return done;
}

} // namespace

void TVxi11Server::Register() {
    // Whatever an earlier run of ours left registered is replaced.
    rpcb_unset(Vxi11::CoreProgram, Vxi11::Version, nullptr);
    rpcb_unset(Vxi11::AbortProgram, Vxi11::Version, nullptr);
    const bool core = RegisterProgram(Vxi11::CoreProgram, CorePortNumber);
    const bool abort = core && RegisterProgram(Vxi11::AbortProgram, AbortPortNumber);
    Registered = core;
    if (core && abort)
        Log << "VXI-11 registered with rpcbind (core channel on port " << CorePortNumber
            << ", abort channel on port " << AbortPortNumber << ")\n"
            << std::flush;
    else
        Log << "VXI-11 not registered: rpcbind is not running; clients must be given port "
            << CorePortNumber << '\n'
            << std::flush;
}

void TVxi11Server::Unregister() {
    if (!Registered)
        return;
    rpcb_unset(Vxi11::CoreProgram, Vxi11::Version, nullptr);
    rpcb_unset(Vxi11::AbortProgram, Vxi11::Version, nullptr);
    Registered = false;
}

void TVxi11Server::Accept(int listener, TKind kind) {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                Log << "cannot accept a VXI-11 connection: " << ErrnoText(errno) << '\n'
                    << std::flush;
            return;
        }
        const std::string name = AddressText(peer);
        if (!ScpiPeerAllowed(peer, AllowList)) {
            close(fd);
            Log << name << " refused: not in the allow-list\n" << std::flush;
            continue;
        }
        // Connections without a link cost a descriptor each: as many of each channel as there
        // are slots for clients.
        const std::size_t open = static_cast<std::size_t>(
            std::count_if(Channels.begin(), Channels.end(), [kind](const auto& channel) {
                return !channel->Closed && channel->Kind == kind;
            }));
        if (open >= Server.ClientLimits().MaxConnections) {
            CloseWithReset(fd);
            Log << name << " refused: all " << open << " VXI-11 connections busy (--max-clients)\n"
                << std::flush;
            continue;
        }
        SetConnectionOptions(fd);
        AddChannel(fd, name, kind, peer);
        if (Verbose)
            Log << name << " connected to the VXI-11 " << (kind == TKind::Core ? "core" : "abort")
                << " channel\n"
                << std::flush;
    }
}

TVxi11Server::TChannel& TVxi11Server::AddChannel(int fd, std::string peer, TKind kind,
                                                 const sockaddr_storage& address) {
    Channels.push_back(std::make_unique<TChannel>(fd, std::move(peer), kind, address));
    TChannel* channel = Channels.back().get();
    channel->Active = Events.RoundTime();
    channel->Event = Events.AddFile(
        fd,
        [channel] {
            short events = 0;
            if (channel->Closed)
                return events;
            if (channel->WantsInput())
                events |= POLLIN;
            if (channel->Pending() > 0 || channel->Connecting)
                events |= POLLOUT;
            return events;
        },
        [this, channel](short revents) { ChannelEvents(*channel, revents); },
        TScpiServer::ConnectionRank);
    return *channel;
}

void TVxi11Server::ChannelEvents(TChannel& channel, short revents) {
    if (channel.Closed)
        return;
    if (channel.Connecting && (revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(channel.Fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            Drop(channel, "interrupt channel: " + ErrnoText(error));
            return;
        }
        channel.Connecting = false;
    }
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && channel.WantsInput())
        Receive(channel);
    else if ((revents & (POLLHUP | POLLERR)) != 0 && channel.Kind != TKind::Interrupt)
        Drop(channel, {}); // gone while a call of its waits
    if (!channel.Closed && channel.Pending() > 0 && (revents & POLLOUT) != 0) {
        Flush(channel);
        // Taken: the records behind the reply may be handled.
        HandleRecords(channel);
    }
}

void TVxi11Server::Receive(TChannel& channel) {
    std::array<char, ReadChunk> buffer{};
    const ssize_t got = recv(channel.Fd, buffer.data(), buffer.size(), 0);
    if (got == 0) {
        Drop(channel, channel.Reader.Partial() ? "ended inside a record" : "");
        return;
    }
    if (got < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            Drop(channel, ErrnoText(errno));
        return;
    }
    if (channel.Kind == TKind::Interrupt)
        return; // the clients' replies to device_intr_srq say nothing we use
    const bool wasPartial = channel.InRecord;
    if (!channel.Reader.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
        Drop(channel, "a record over " + std::to_string(Vxi11::MaxRecord) + " bytes");
        return;
    }
    channel.InRecord = channel.Reader.Partial();
    if (channel.InRecord && !wasPartial)
        channel.RecordSince = Events.RoundTime();
    HandleRecords(channel);
}

void TVxi11Server::Flush(TChannel& channel) {
    while (channel.Pending() > 0) {
        const ssize_t sent =
            send(channel.Fd, channel.Out.data() + channel.Sent, channel.Pending(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            if (errno == EINTR)
                continue;
            Drop(channel, ErrnoText(errno));
            return;
        }
        channel.Sent += static_cast<std::size_t>(sent);
    }
    if (channel.Pending() == 0) {
        if (channel.Out.capacity() > 2 * ReadChunk)
            std::string().swap(channel.Out);
        channel.Out.clear();
        channel.Sent = 0;
    }
}

void TVxi11Server::Reply(TChannel& channel, std::uint32_t /*xid*/, const std::string& record) {
    channel.Out += Vxi11::Frame(record);
    Flush(channel);
}

void TVxi11Server::HandleRecords(TChannel& channel) {
    while (!channel.Closed && !channel.Waiting && channel.Pending() == 0) {
        std::optional<std::string> record = channel.Reader.Take();
        if (!record)
            return;
        HandleRecord(channel, *record);
    }
}

void TVxi11Server::HandleRecord(TChannel& channel, const std::string& record) {
    channel.Active = Events.RoundTime();
    using Vxi11::TAcceptStatus;
    Vxi11::TCallFault fault = Vxi11::TCallFault::None;
    std::uint32_t xid = 0;
    std::optional<Vxi11::TCall> call = Vxi11::DecodeCall(record, fault, xid);
    if (!call) {
        if (fault == Vxi11::TCallFault::NotACall)
            Drop(channel, "sent what is not an RPC call");
        else
            Reply(channel, xid, Vxi11::DeniedReply(xid, fault));
        return;
    }
    const std::uint32_t program =
        channel.Kind == TKind::Core ? Vxi11::CoreProgram : Vxi11::AbortProgram;
    if (call->Program != program) {
        Reply(channel, xid, Vxi11::AcceptedReply(xid, TAcceptStatus::ProgramUnavailable));
        return;
    }
    if (call->Version != Vxi11::Version) {
        Reply(channel, xid, Vxi11::MismatchReply(xid, Vxi11::Version, Vxi11::Version));
        return;
    }
    TDeferred deferred{std::move(*call), Events.RoundTime()};
    std::optional<std::string> result = Answer(channel, deferred, false);
    if (!result) {
        deferred.Deadline = WaitUntil;
        channel.Waiting = std::move(deferred);
        return;
    }
    Reply(channel, xid, *result);
}

TVxi11Server::TLink* TVxi11Server::FindLink(const TChannel& channel, std::int32_t id) {
    for (const auto& link : LinkList)
        if (link->Id == id && link->Channel == &channel)
            return link.get();
    return nullptr;
}

TVxi11Server::TLink* TVxi11Server::FindLinkAnywhere(std::int32_t id) {
    for (const auto& link : LinkList)
        if (link->Id == id)
            return link.get();
    return nullptr;
}

// Every procedure: its arguments decoded, what it does, and its result encoded into the reply;
// nothing while it waits (for an answer, for a lock), in which case it is asked again, with the
// same arguments, each round and once its wait is over. Until it answers it changes nothing.
std::optional<std::string> TVxi11Server::Answer(TChannel& channel, const TDeferred& deferred,
                                                bool expired) {
    using Vxi11::TAcceptStatus;
    const Vxi11::TCall& call = deferred.Call;
    const std::uint32_t xid = call.Xid;
    const double waited = Events.RoundTime() - deferred.Started;
    const auto success = [xid](const std::string& result) {
        return Vxi11::AcceptedReply(xid, TAcceptStatus::Success, result);
    };
    const auto garbage = [xid] {
        return Vxi11::AcceptedReply(xid, TAcceptStatus::GarbageArguments);
    };
    const auto error = [&](std::int32_t code) {
        Device_Error result{code};
        return success(Vxi11::Encode<Device_Error>(xdr_Device_Error, result));
    };
    // A lock another link holds: waited for as long as the call allows, when it asks to wait.
    // nothing: wait on; false: locked out; true: go on.
    const auto lockFree = [&](TLink& link, std::int32_t flags,
                              unsigned long timeout) -> std::optional<bool> {
        if (!Instrument.LockedAgainst(link.Session))
            return true;
        if ((flags & Vxi11::WaitLock) != 0 && !expired &&
            waited < SecondsFromMilliseconds(timeout)) {
            WaitUntil = deferred.Started + SecondsFromMilliseconds(timeout);
            return std::nullopt;
        }
        return false;
    };

    if (channel.Kind == TKind::Abort) {
        if (call.Procedure == Vxi11::Null)
            return success({});
        if (call.Procedure != Vxi11::DeviceAbort)
            return Vxi11::AcceptedReply(xid, TAcceptStatus::ProcedureUnavailable);
        Vxi11::TDecoded<Device_Link> id(xdr_Device_Link, call.Arguments);
        if (!id.Ok)
            return garbage();
        // Only a link of the same host's: no one else ends another's wait.
        TLink* link = FindLinkAnywhere(static_cast<std::int32_t>(id.Value));
        if (link == nullptr || link->Channel->Host != channel.Host)
            return error(Vxi11::InvalidLink);
        if (link->Channel->Waiting)
            link->AbortAsked = true;
        return error(Vxi11::NoError);
    }

    switch (call.Procedure) {
    case Vxi11::Null:
        return success({});
    case Vxi11::CreateLink: {
        Vxi11::TDecoded<Create_LinkParms> parms(xdr_Create_LinkParms, call.Arguments);
        if (!parms.Ok)
            return garbage();
        Create_LinkResp resp{};
        resp.abortPort = AbortPortNumber;
        resp.maxRecvSize = Vxi11::MaxReceive;
        if (Server.Clients() >= Server.ClientLimits().MaxConnections) {
            resp.error = Vxi11::OutOfResources;
            Log << channel.Peer << " refused a VXI-11 link: all "
                << Server.ClientLimits().MaxConnections << " clients served (--max-clients)\n"
                << std::flush;
            return success(Vxi11::Encode<Create_LinkResp>(xdr_Create_LinkResp, resp));
        }
        const bool lockWanted = parms.Value.lockDevice != 0;
        if (lockWanted && Instrument.LockHolder != nullptr) {
            if (!expired && waited < SecondsFromMilliseconds(parms.Value.lock_timeout)) {
                WaitUntil = deferred.Started + SecondsFromMilliseconds(parms.Value.lock_timeout);
                return std::nullopt;
            }
            resp.error = Vxi11::LockedByAnother;
            return success(Vxi11::Encode<Create_LinkResp>(xdr_Create_LinkResp, resp));
        }
        const std::int32_t id = NextLink;
        NextLink = NextLink == INT32_MAX ? 1 : NextLink + 1;
        LinkList.push_back(std::make_unique<TLink>(id, channel, Instrument));
        if (lockWanted)
            Instrument.LockHolder = &LinkList.back()->Session;
        resp.lid = id;
        Log << channel.Peer << " VXI-11 link " << id << " to "
            << (parms.Value.device != nullptr ? parms.Value.device : "") << " created ("
            << Server.Clients() << " of " << Server.ClientLimits().MaxConnections << " clients)\n"
            << std::flush;
        return success(Vxi11::Encode<Create_LinkResp>(xdr_Create_LinkResp, resp));
    }
    case Vxi11::DeviceWrite: {
        Vxi11::TDecoded<Device_WriteParms> parms(xdr_Device_WriteParms, call.Arguments);
        if (!parms.Ok)
            return garbage();
        Device_WriteResp resp{};
        TLink* link = FindLink(channel, static_cast<std::int32_t>(parms.Value.lid));
        if (link == nullptr) {
            resp.error = Vxi11::InvalidLink;
            return success(Vxi11::Encode<Device_WriteResp>(xdr_Device_WriteResp, resp));
        }
        if (link->AbortAsked) {
            link->AbortAsked = false;
            resp.error = Vxi11::Abort;
            return success(Vxi11::Encode<Device_WriteResp>(xdr_Device_WriteResp, resp));
        }
        const std::optional<bool> free =
            lockFree(*link, static_cast<std::int32_t>(parms.Value.flags), parms.Value.lock_timeout);
        if (!free)
            return std::nullopt;
        if (!*free) {
            resp.error = Vxi11::LockedByAnother;
            return success(Vxi11::Encode<Device_WriteResp>(xdr_Device_WriteResp, resp));
        }
        const std::string_view data(parms.Value.data.data_val, parms.Value.data.data_len);
        if (Verbose)
            Log << channel.Peer << " link " << link->Id << " < " << std::string(data.substr(0, 200))
                << '\n'
                << std::flush;
        link->In.append(data);
        // Each line is a message, as on the raw socket; END ends the last one without its LF.
        for (std::size_t end = link->In.find('\n'); end != std::string::npos;
             end = link->In.find('\n')) {
            link->Messages.push_back(link->In.substr(0, end));
            link->In.erase(0, end + 1);
        }
        if ((parms.Value.flags & Vxi11::End) != 0 && !link->In.empty()) {
            link->Messages.push_back(link->In);
            link->In.clear();
        }
        // Messages behind one that waits for a run are held, as many as fit the input's bound;
        // the newest beyond it are dropped, as the raw socket drops what overruns its buffer.
        std::size_t held = 0;
        for (const std::string& message : link->Messages)
            held += message.size() + 1;
        while (held > MaxInput && !link->Messages.empty()) {
            held -= link->Messages.back().size() + 1;
            link->Messages.pop_back();
            link->Session.PushError(ScpiError::InputBufferOverrun,
                                    "messages over " + std::to_string(MaxInput) +
                                        " bytes behind one that waits");
        }
        if (link->In.size() > MaxInput) {
            link->Session.PushError(ScpiError::InputBufferOverrun,
                                    "a message over " + std::to_string(MaxInput) + " bytes");
            link->In.clear();
        }
        RunMessages(*link);
        resp.size = parms.Value.data.data_len;
        return success(Vxi11::Encode<Device_WriteResp>(xdr_Device_WriteResp, resp));
    }
    case Vxi11::DeviceRead: {
        Vxi11::TDecoded<Device_ReadParms> parms(xdr_Device_ReadParms, call.Arguments);
        if (!parms.Ok)
            return garbage();
        Device_ReadResp resp{};
        TLink* link = FindLink(channel, static_cast<std::int32_t>(parms.Value.lid));
        if (link == nullptr) {
            resp.error = Vxi11::InvalidLink;
            return success(Vxi11::Encode<Device_ReadResp>(xdr_Device_ReadResp, resp));
        }
        if (link->AbortAsked) {
            link->AbortAsked = false;
            resp.error = Vxi11::Abort;
            return success(Vxi11::Encode<Device_ReadResp>(xdr_Device_ReadResp, resp));
        }
        // Nothing to read yet (a query waiting for a run, or none sent): the reply waits for
        // the answer or the read's timeout.
        if (link->Responses.empty()) {
            if (!expired && waited < SecondsFromMilliseconds(parms.Value.io_timeout)) {
                WaitUntil = deferred.Started + SecondsFromMilliseconds(parms.Value.io_timeout);
                return std::nullopt;
            }
            resp.error = Vxi11::IoTimeout;
            return success(Vxi11::Encode<Device_ReadResp>(xdr_Device_ReadResp, resp));
        }
        std::string& front = link->Responses.front();
        std::size_t count =
            std::min({front.size(), std::size_t{parms.Value.requestSize}, MaxReadData});
        if ((parms.Value.flags & Vxi11::TermCharSet) != 0) {
            const std::size_t at = front.find(parms.Value.termChar);
            if (at != std::string::npos && at < count) {
                count = at + 1;
                resp.reason |= Vxi11::ReasonTermChar;
            }
        }
        if (count == front.size())
            resp.reason |= Vxi11::ReasonEnd;
        else if (count == parms.Value.requestSize)
            resp.reason |= Vxi11::ReasonRequestCount;
        std::string data = front.substr(0, count);
        if (count == front.size())
            link->Responses.pop_front();
        else
            front.erase(0, count);
        resp.data.data_val = data.data();
        resp.data.data_len = static_cast<u_int>(data.size());
        return success(Vxi11::Encode<Device_ReadResp>(xdr_Device_ReadResp, resp, data.size()));
    }
    case Vxi11::DeviceReadStb:
    case Vxi11::DeviceTrigger:
    case Vxi11::DeviceClear:
    case Vxi11::DeviceRemote:
    case Vxi11::DeviceLocal: {
        Vxi11::TDecoded<Device_GenericParms> parms(xdr_Device_GenericParms, call.Arguments);
        if (!parms.Ok)
            return garbage();
        TLink* link = FindLink(channel, static_cast<std::int32_t>(parms.Value.lid));
        if (call.Procedure == Vxi11::DeviceReadStb) {
            Device_ReadStbResp resp{};
            if (link == nullptr)
                resp.error = Vxi11::InvalidLink;
            else
                resp.stb = link->Session.StatusByte(!link->Responses.empty());
            return success(Vxi11::Encode<Device_ReadStbResp>(xdr_Device_ReadStbResp, resp));
        }
        if (link == nullptr)
            return error(Vxi11::InvalidLink);
        if (link->AbortAsked) {
            link->AbortAsked = false;
            return error(Vxi11::Abort);
        }
        const std::optional<bool> free =
            lockFree(*link, static_cast<std::int32_t>(parms.Value.flags), parms.Value.lock_timeout);
        if (!free)
            return std::nullopt;
        if (!*free)
            return error(Vxi11::LockedByAnother);
        if (call.Procedure == Vxi11::DeviceClear) {
            ClearLink(*link);
            return error(Vxi11::NoError);
        }
        if (call.Procedure == Vxi11::DeviceTrigger) {
            link->Messages.emplace_back("*TRG");
            RunMessages(*link);
        }
        // Remote and local: accepted; the instrument has no front panel to lock out.
        return error(Vxi11::NoError);
    }
    case Vxi11::DeviceLock: {
        Vxi11::TDecoded<Device_LockParms> parms(xdr_Device_LockParms, call.Arguments);
        if (!parms.Ok)
            return garbage();
        TLink* link = FindLink(channel, static_cast<std::int32_t>(parms.Value.lid));
        if (link == nullptr)
            return error(Vxi11::InvalidLink);
        if (link->AbortAsked) {
            link->AbortAsked = false;
            return error(Vxi11::Abort);
        }
        const std::optional<bool> free =
            lockFree(*link, static_cast<std::int32_t>(parms.Value.flags), parms.Value.lock_timeout);
        if (!free)
            return std::nullopt;
        if (!*free)
            return error(Vxi11::LockedByAnother);
        if (Instrument.LockHolder != &link->Session)
            Log << channel.Peer << " VXI-11 link " << link->Id << " locked the instrument\n"
                << std::flush;
        Instrument.LockHolder = &link->Session;
        return error(Vxi11::NoError);
    }
    case Vxi11::DeviceUnlock: {
        Vxi11::TDecoded<Device_Link> id(xdr_Device_Link, call.Arguments);
        if (!id.Ok)
            return garbage();
        TLink* link = FindLink(channel, static_cast<std::int32_t>(id.Value));
        if (link == nullptr)
            return error(Vxi11::InvalidLink);
        if (Instrument.LockHolder != &link->Session)
            return error(Vxi11::NoLockHeld);
        Instrument.LockHolder = nullptr;
        Log << channel.Peer << " VXI-11 link " << link->Id << " unlocked the instrument\n"
            << std::flush;
        return error(Vxi11::NoError);
    }
    case Vxi11::DeviceEnableSrq: {
        Vxi11::TDecoded<Device_EnableSrqParms> parms(xdr_Device_EnableSrqParms, call.Arguments);
        if (!parms.Ok)
            return garbage();
        TLink* link = FindLink(channel, static_cast<std::int32_t>(parms.Value.lid));
        if (link == nullptr)
            return error(Vxi11::InvalidLink);
        link->ServiceRequests = parms.Value.enable != 0;
        link->Handle.assign(parms.Value.handle.handle_val, parms.Value.handle.handle_len);
        link->ServiceWas = (link->Session.StatusByte(!link->Responses.empty()) & ServiceBit) != 0;
        return error(Vxi11::NoError);
    }
    case Vxi11::DeviceDocmd: {
        Vxi11::TDecoded<Device_DocmdParms> parms(xdr_Device_DocmdParms, call.Arguments);
        if (!parms.Ok)
            return garbage();
        Device_DocmdResp resp{};
        resp.error = FindLink(channel, static_cast<std::int32_t>(parms.Value.lid)) == nullptr
                         ? Vxi11::InvalidLink
                         : Vxi11::NotSupported;
        return success(Vxi11::Encode<Device_DocmdResp>(xdr_Device_DocmdResp, resp));
    }
    case Vxi11::DestroyLink: {
        Vxi11::TDecoded<Device_Link> id(xdr_Device_Link, call.Arguments);
        if (!id.Ok)
            return garbage();
        TLink* link = FindLink(channel, static_cast<std::int32_t>(id.Value));
        if (link == nullptr)
            return error(Vxi11::InvalidLink);
        DestroyLink(*link, "destroyed");
        return error(Vxi11::NoError);
    }
    case Vxi11::CreateIntrChan: {
        Vxi11::TDecoded<Device_RemoteFunc> parms(xdr_Device_RemoteFunc, call.Arguments);
        if (!parms.Ok)
            return garbage();
        if (channel.Interrupt != nullptr)
            return error(Vxi11::ChannelAlreadyEstablished);
        if (parms.Value.progFamily != DEVICE_TCP)
            return error(Vxi11::NotSupported);
        const std::string why =
            OpenInterrupt(channel, static_cast<std::uint32_t>(parms.Value.hostAddr),
                          parms.Value.hostPort, static_cast<std::uint32_t>(parms.Value.progNum),
                          static_cast<std::uint32_t>(parms.Value.progVers));
        if (!why.empty()) {
            Log << channel.Peer << " no interrupt channel: " << why << '\n' << std::flush;
            return error(why == "not the client's own address" ? Vxi11::InvalidAddress
                                                               : Vxi11::ChannelNotEstablished);
        }
        return error(Vxi11::NoError);
    }
    case Vxi11::DestroyIntrChan: {
        if (channel.Interrupt == nullptr)
            return error(Vxi11::ChannelNotEstablished);
        Drop(*channel.Interrupt, "destroyed");
        channel.Interrupt = nullptr;
        return error(Vxi11::NoError);
    }
    default:
        return Vxi11::AcceptedReply(xid, TAcceptStatus::ProcedureUnavailable);
    }
}

// The interrupt channel goes back to the client that asks for it and nowhere else: a client
// cannot make the server connect to a third host.
std::string TVxi11Server::OpenInterrupt(TChannel& channel, std::uint32_t address,
                                        std::uint16_t port, std::uint32_t program,
                                        std::uint32_t version) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(address);
    sockaddr_storage storage{};
    std::memcpy(&storage, &target, sizeof target);
    const bool own = MappedAddress(storage) == channel.Host ||
                     (IsLoopbackAddress(storage) && IsLoopbackAddress(channel.Address));
    if (!own)
        return "not the client's own address";
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return ErrnoText(errno);
    SetConnectionOptions(fd);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 &&
        errno != EINPROGRESS) {
        std::string why = ErrnoText(errno);
        close(fd);
        return why;
    }
    TChannel& interrupt = AddChannel(fd, AddressText(storage), TKind::Interrupt, storage);
    interrupt.Connecting = true;
    channel.Interrupt = &interrupt;
    channel.InterruptProgram = program;
    channel.InterruptVersion = version;
    return {};
}

void TVxi11Server::AnswerWaiting(TChannel& channel, bool expired) {
    std::optional<std::string> result = Answer(channel, *channel.Waiting, expired);
    if (!result)
        return;
    const std::uint32_t xid = channel.Waiting->Call.Xid;
    channel.Waiting.reset();
    Reply(channel, xid, *result);
    // The calls that came behind it, already received, go on.
    HandleRecords(channel);
}

void TVxi11Server::RunMessages(TLink& link) {
    while (!link.Session.Waiting() && !link.Messages.empty()) {
        std::string message = std::move(link.Messages.front());
        link.Messages.pop_front();
        if (!message.empty() && message.back() == '\r')
            message.pop_back();
        // As on the raw socket: a new message discards the responses not read, and says so.
        if (!link.Responses.empty()) {
            link.Responses.clear();
            link.Session.PushError(ScpiError::QueryInterrupted,
                                   "responses not read before the next message");
        }
        std::string response = link.Session.Run(message, false);
        if (!response.empty())
            link.Responses.push_back(std::move(response));
    }
}

// Device clear: the link's input and output emptied, its waiting message dropped, and the run it
// owns ended; another's run goes on.
void TVxi11Server::ClearLink(TLink& link) {
    link.In.clear();
    link.Messages.clear();
    link.Responses.clear();
    link.Session.Abandon();
    if (Instrument.RunOwner() == &link.Session)
        Instrument.AbortRun();
    Log << link.Channel->Peer << " VXI-11 link " << link.Id << " cleared\n" << std::flush;
}

void TVxi11Server::DestroyLink(TLink& link, const std::string& why) {
    Log << link.Channel->Peer << " VXI-11 link " << link.Id << ' ' << why << '\n' << std::flush;
    std::erase_if(LinkList, [&link](const auto& other) { return other.get() == &link; });
}

void TVxi11Server::Drop(TChannel& channel, const std::string& why) {
    if (channel.Closed)
        return;
    channel.Closed = true;
    if (channel.Kind == TKind::Interrupt) {
        for (const auto& other : Channels)
            if (other->Interrupt == &channel)
                other->Interrupt = nullptr;
    } else if (channel.Kind == TKind::Core) {
        if (channel.Interrupt != nullptr)
            Drop(*channel.Interrupt, {});
        channel.Interrupt = nullptr;
        std::vector<TLink*> links;
        for (const auto& link : LinkList)
            if (link->Channel == &channel)
                links.push_back(link.get());
        for (TLink* link : links)
            DestroyLink(*link, "closed with its connection");
    }
    if (!why.empty() || Verbose)
        Log << channel.Peer << " VXI-11 connection closed" << (why.empty() ? "" : ": ") << why
            << '\n'
            << std::flush;
}

void TVxi11Server::RoundEnd() {
    for (const auto& link : LinkList) {
        if (link->Session.Waiting()) {
            std::string response = link->Session.Resume();
            if (!response.empty())
                link->Responses.push_back(std::move(response));
        }
        RunMessages(*link);
    }
    // By index: a call answered lets the calls behind it run, and one of them may open an
    // interrupt channel, which joins the list.
    for (std::size_t i = 0; i < Channels.size(); ++i)
        if (!Channels[i]->Closed && Channels[i]->Waiting)
            AnswerWaiting(*Channels[i], false);
    SignalServiceRequests();
    std::erase_if(Channels, [this](const auto& channel) {
        if (channel->Closed)
            Events.Remove(channel->Event);
        return channel->Closed;
    });
}

// device_intr_srq to the link's client when its status byte's RQS rises.
void TVxi11Server::SignalServiceRequests() {
    for (const auto& link : LinkList) {
        const bool service = (link->Session.StatusByte(!link->Responses.empty()) & ServiceBit) != 0;
        const bool rose = service && !link->ServiceWas;
        link->ServiceWas = service;
        TChannel* interrupt = link->Channel->Interrupt;
        if (!rose || !link->ServiceRequests || interrupt == nullptr || interrupt->Closed)
            continue;
        Device_SrqParms parms{};
        parms.handle.handle_val = link->Handle.data();
        parms.handle.handle_len = static_cast<u_int>(link->Handle.size());
        const std::string arguments =
            Vxi11::Encode<Device_SrqParms>(xdr_Device_SrqParms, parms, link->Handle.size());
        // A client that takes none of its service requests loses its interrupt channel rather
        // than the server's memory.
        if (interrupt->Pending() > MaxInterruptOutput) {
            Drop(*interrupt, "took none of its service requests (" +
                                 std::to_string(interrupt->Pending()) + " bytes waiting)");
            continue;
        }
        interrupt->Out += Vxi11::Frame(Vxi11::CallRecord(NextXid++, link->Channel->InterruptProgram,
                                                         link->Channel->InterruptVersion,
                                                         Vxi11::DeviceIntrSrq, arguments));
        if (Verbose)
            Log << interrupt->Peer << " service request for VXI-11 link " << link->Id << '\n'
                << std::flush;
        if (!interrupt->Connecting)
            Flush(*interrupt);
    }
}

// The raw connections' idle limit, in seconds; zero when none is set. A connection whose call
// waits is not idle, whatever it waits for.
double TVxi11Server::IdleLimit() const {
    return std::chrono::duration<double>(Server.ClientLimits().IdleTimeout).count();
}

// A connection whose call waits, or one of whose links waits for a run or owns the run that goes,
// is not closed for idling, as a raw connection is not.
bool TVxi11Server::MayIdle(const TChannel& channel) const {
    if (channel.Kind == TKind::Interrupt || channel.Waiting)
        return false;
    return std::none_of(LinkList.begin(), LinkList.end(), [&](const auto& link) {
        return link->Channel == &channel &&
               (link->Session.Waiting() ||
                (Instrument.RunGoing() && Instrument.RunOwner() == &link->Session));
    });
}

std::optional<double> TVxi11Server::NextDue() const {
    std::optional<double> next;
    const auto consider = [&next](double when) {
        if (!next || when < *next)
            next = when;
    };
    for (const auto& channel : Channels) {
        if (channel->Closed)
            continue;
        if (channel->InRecord)
            consider(channel->RecordSince + RecordDeadline);
        if (const double idle = IdleLimit();
            idle > 0.0 && !channel->Waiting && channel->Kind != TKind::Interrupt)
            consider(channel->Active + idle);
        if (channel->Waiting)
            consider(channel->Waiting->Deadline);
    }
    return next;
}

void TVxi11Server::Expire() {
    const double now = Events.RoundTime();
    for (std::size_t i = 0; i < Channels.size(); ++i) { // by index, as in RoundEnd
        TChannel* channel = Channels[i].get();
        if (channel->Closed)
            continue;
        if (channel->InRecord && now - channel->RecordSince >= RecordDeadline)
            Drop(*channel, "a record not ended within " +
                               std::to_string(static_cast<int>(RecordDeadline)) + " s");
        else if (channel->Waiting && now >= channel->Waiting->Deadline)
            AnswerWaiting(*channel, true);
        else if (const double idle = IdleLimit();
                 idle > 0.0 && MayIdle(*channel) && now - channel->Active >= idle)
            Drop(*channel,
                 "idle for " + std::to_string(static_cast<long>(idle)) + " s (--idle-timeout)");
    }
}

void TVxi11Server::Close() {
    for (const auto& channel : Channels)
        Drop(*channel, {});
    LinkList.clear();
    for (const auto& channel : Channels)
        Events.Remove(channel->Event);
    Channels.clear();
    for (const TEventLoop::THandle event : ListenerEvents)
        Events.Remove(event);
    ListenerEvents.clear();
    for (const int listener : Listeners)
        close(listener);
    Listeners.clear();
}
