#pragma once

// The SCPI server's network side: listening sockets, the allow-list, and the connections, each with
// its bounded input and output and its own session, all served from one thread by an event loop
// (EventLoop.h), so that messages run whole, one at a time: each round runs at most one message of
// each connection. The listeners and connections are its file events, the messages, the run of
// samples and the connections' limits its timers; whatever else serves from the thread (the port's
// keeper, the announcement) registers on the same loop.

#include "EventLoop.h"
#include "NetworkAddress.h"
#include "ScpiInstrument.h"
#include "ScpiWire.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// "127.0.0.1:5025", "[::1]:5025", "localhost:5025"; port 0 takes any free port. A listener names
// its port: the wire's rule for it.
using TScpiEndpoint = ScpiWire::TEndpoint;
inline std::optional<TScpiEndpoint> ParseScpiEndpoint(const std::string& text) {
    return ScpiWire::ParseEndpoint(text, ScpiWire::TPortRule::Required);
}

struct TScpiLimits {
    // While every one of these slots is taken, a new client takes the slot of a connection that
    // gives way (below), or is refused at once.
    std::size_t MaxConnections = 4;
    std::size_t MaxLine = std::size_t{64} * 1024; // longer lines get -363 and are dropped
    // A connection that sends no message and takes no output for this long is closed; zero: never.
    // One whose run of samples goes, or whose message waits for a run, is not closed by it.
    std::chrono::milliseconds IdleTimeout{0};
    // When every slot is taken, the connection that has sent no message and taken no output for
    // the longest, once that is this long, gives way to the new client. One whose run goes, or
    // whose message waits for a run, gives way only once it has waited for the idle limit (never
    // without one), and only when no idle one can.
    std::chrono::milliseconds GiveWayAfter{30'000};
    // A client that takes none of its waiting responses for this long, or for the idle limit when
    // that is shorter, is disconnected: the one bound on a client that does not read.
    std::chrono::milliseconds StallTimeout{60'000};
};

class TScpiServer {
public:
    // log gets one line per connection, disconnection and error; verbose adds each message.
    TScpiServer(TScpiInstrument& instrument, TScpiLimits limits, std::vector<TScpiNetwork> allowed,
                std::ostream& log, bool verbose);
    ~TScpiServer();
    TScpiServer(const TScpiServer&) = delete;
    TScpiServer& operator=(const TScpiServer&) = delete;

    // Binds and listens; on failure says why in the returned text (empty on success). Every
    // address it binds must be loopback unless an allow-list was given.
    std::string Listen(const TScpiEndpoint& endpoint);
    // Serves until the stop flag is set; wakeFd is readable when a signal set it.
    void Serve(const volatile std::sig_atomic_t& stop, int wakeFd);
    // Closes every connection and listening socket.
    void Close();
    // The sockets it listens on, for what is told of them (the announcement).
    const std::vector<int>& ListeningSockets() const { return Listeners; }
    // The peers of the connections open ("192.0.2.7:40312"), and how many may be, for the status.
    std::vector<std::string> Peers() const;
    std::size_t MaxConnections() const { return Limits.MaxConnections; }
    // The loop Serve runs, for what else serves from its thread.
    TEventLoop& Loop() { return Events; }
    // Clients served beside the connections (the VXI-11 links), counted against the same limit:
    // while the two together take every slot, a new connection is refused or one gives way.
    void CountBeside(std::function<std::size_t()> others) { Others = std::move(others); }
    // The connections open and the clients counted beside them.
    std::size_t Clients() const { return OpenConnections() + (Others ? Others() : 0); }
    const TScpiLimits& ClientLimits() const { return Limits; }
    // The order of the timers in a round: a connection's message, then the port's step (a port
    // lost ends the run before it reads again), then the run's samples, then the limits.
    static constexpr int MessageRank = 0;
    static constexpr int PortRank = 1;
    static constexpr int RunRank = 2;
    static constexpr int LimitRank = 3;
    // The order of the file events: the wake-up first, then the connections' input and output,
    // then the listeners (see Listen).
    static constexpr int WakeRank = 0;
    static constexpr int ConnectionRank = 1;
    static constexpr int ListenerRank = 2;

private:
    struct TConnection;
    void Accept(int listener);
    // The connection that gives way to a new client while every slot is taken; none when each is
    // busy. why says how long it waited.
    TConnection* GivingWay(double now, std::string& why) const;
    // A run of samples, or a message waiting for one, holds the connection's slot.
    bool HoldsRun(const TConnection& connection) const;
    // Reads what has come; false when nothing could be read.
    bool Receive(TConnection& connection);
    bool Flush(TConnection& connection);
    bool RunOneMessage(TConnection& connection);
    bool Queue(TConnection& connection, const std::string& response);
    void StepRun();
    // The first connection's message may run at once when one has a whole message not held back.
    std::optional<double> MessageDue() const;
    void RunMessages();
    void ConnectionEvents(TConnection& connection, short revents);
    void Drop(TConnection& connection, const std::string& why);
    // Ends the connections dropped, and answers the messages waiting for a run that is over.
    void EndFinished();
    void ResumeWaiting();
    std::size_t OpenConnections() const;
    // The limit that applies to the connection now: the stall limit while its responses wait,
    // else the idle limit; zero when none.
    std::chrono::milliseconds ConnectionLimit(const TConnection& connection) const;
    // Closes the connections whose idle or stall limit has passed.
    void EndExpired();
    // When the next such limit passes; none when none is set.
    std::optional<double> NextExpiry() const;
    // Seconds on the instrument's clock, which times the runs of samples too: the idle, stall and
    // give-way limits count on it, so that tests move it on instead of waiting.
    double Now() const { return Instrument.Environment.Clock(); }
    // When this round's poll returned: every sign of life in the round is dated by it, read before
    // any response of the round is sent, so a client that moves the clock once it is answered
    // moves it after every date of that round.
    double RoundTime() const { return Events.RoundTime(); }

    TScpiInstrument& Instrument;
    TScpiLimits Limits;
    std::vector<TScpiNetwork> AllowList;
    std::ostream& Log;
    bool Verbose;
    std::vector<int> Listeners;
    std::vector<TEventLoop::THandle> ListenerEvents;
    std::vector<std::unique_ptr<TConnection>> Connections;
    TEventLoop Events;
    const volatile std::sig_atomic_t* StopFlag = nullptr;
    std::function<std::size_t()> Others;
};
