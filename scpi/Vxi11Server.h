#pragma once

// The instrument over VXI-11 (ONC RPC on TCP), beside the raw socket and on the same loop: the
// core channel on the port given, the abort channel on a port of its own (the next one, or any
// free one when the core's is), and the interrupt channels it opens to the clients that ask for
// service requests. Each link is a session as a raw connection is, and counts against the same
// limit of clients. Nothing here blocks: a call that waits (a read for an answer not there yet,
// a lock another link holds) is answered later, from the loop, when it can be or when its
// timeout has run out, while the loop serves everyone else; the calls behind it on its
// connection wait for it, as a client that waits for its reply expects.

#include "EventLoop.h"
#include "NetworkAddress.h"
#include "ScpiInstrument.h"
#include "ScpiServer.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TVxi11Server {
public:
    TVxi11Server(TScpiInstrument& instrument, TScpiServer& server,
                 std::vector<TScpiNetwork> allowed, std::ostream& log, bool verbose);
    ~TVxi11Server();
    TVxi11Server(const TVxi11Server&) = delete;
    TVxi11Server& operator=(const TVxi11Server&) = delete;

    // Binds the core and the abort channel on the endpoint's first address; on failure says why
    // (empty on success). The address must be loopback unless an allow-list was given.
    std::string Listen(const TScpiEndpoint& endpoint);
    // Registers both programs with rpcbind, so that a client that asks the portmapper (port 111)
    // finds the core channel; when rpcbind is not there, says so once and serves all the same.
    void Register();
    // Withdraws what Register registered.
    void Unregister();
    // Closes every link, channel and listening socket.
    void Close();
    std::uint16_t CorePort() const { return CorePortNumber; }
    // The core and the abort channel's sockets, for what is told of them (the announcement).
    const std::vector<int>& ListeningSockets() const { return Listeners; }
    std::uint16_t AbortPort() const { return AbortPortNumber; }
    std::size_t Links() const;

    // A partial record older than this closes its connection.
    static constexpr double RecordDeadline = 10.0;

private:
    struct TChannel;
    struct TLink;
    struct TDeferred;
    enum class TKind { Core, Abort, Interrupt };

    void Accept(int listener, TKind kind);
    TChannel& AddChannel(int fd, std::string peer, TKind kind, const sockaddr_storage& address);
    void ChannelEvents(TChannel& channel, short revents);
    void Receive(TChannel& channel);
    void Flush(TChannel& channel);
    // Handles the records received while no call of the connection waits.
    void HandleRecords(TChannel& channel);
    void HandleRecord(TChannel& channel, const std::string& record);
    // The call's result, or nothing while it waits; expired: its wait is over.
    std::optional<std::string> Answer(TChannel& channel, const TDeferred& call, bool expired);
    // Asks a waiting call again; expired: its wait is over, so it answers now.
    void AnswerWaiting(TChannel& channel, bool expired);
    void Reply(TChannel& channel, std::uint32_t xid, const std::string& record);
    TLink* FindLink(const TChannel& channel, std::int32_t id);
    TLink* FindLinkAnywhere(std::int32_t id);
    void RunMessages(TLink& link);
    void ClearLink(TLink& link);
    void DestroyLink(TLink& link, const std::string& why);
    void Drop(TChannel& channel, const std::string& why);
    void RoundEnd();
    std::optional<double> NextDue() const;
    double IdleLimit() const;
    bool MayIdle(const TChannel& channel) const;
    void Expire();
    void SignalServiceRequests();
    std::string OpenInterrupt(TChannel& channel, std::uint32_t address, std::uint16_t port,
                              std::uint32_t program, std::uint32_t version);
    double Now() const { return Instrument.Environment.Clock(); }

    TScpiInstrument& Instrument;
    TScpiServer& Server;
    TEventLoop& Events;
    std::vector<TScpiNetwork> AllowList;
    std::ostream& Log;
    bool Verbose;
    std::vector<int> Listeners;
    std::vector<TEventLoop::THandle> ListenerEvents;
    std::vector<TEventLoop::THandle> OwnEvents;
    std::vector<std::unique_ptr<TChannel>> Channels;
    std::vector<std::unique_ptr<TLink>> LinkList;
    std::int32_t NextLink = 1;
    std::uint32_t NextXid = 1;
    std::uint16_t CorePortNumber = 0;
    std::uint16_t AbortPortNumber = 0;
    bool Registered = false;
    // Set by Answer when the call waits: until when.
    double WaitUntil = 0.0;
};
