#include "ScpiServer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <ostream>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::size_t ReadChunk = std::size_t{64} * 1024;

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// "60 s", "1.5 s": a limit as the log gives it.
std::string SecondsText(std::chrono::milliseconds limit) {
    const auto count = limit.count();
    std::string text = std::to_string(count / 1000);
    if (count % 1000 != 0) {
        std::string fraction = std::to_string(1000 + count % 1000).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += '.' + fraction;
    }
    return text + " s";
}

// A limit in seconds, as the clock counts.
double Seconds(std::chrono::milliseconds limit) {
    return std::chrono::duration<double>(limit).count();
}

// "42 s": how long a connection waited, in whole seconds.
std::string WaitedText(double seconds) {
    return std::to_string(static_cast<long long>(std::floor(seconds))) + " s";
}

} // namespace

struct TScpiServer::TConnection {
    TConnection(int fd, std::string peer, TScpiInstrument& instrument, double now)
        : Fd(fd), Peer(std::move(peer)), Session(instrument), Active(now) {}
    ~TConnection() {
        if (Fd >= 0 && Reset)
            CloseWithReset(Fd);
        else if (Fd >= 0)
            close(Fd);
    }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    int Fd;
    TEventLoop::THandle Event = 0;
    std::string Peer;
    TScpiSession Session;
    std::string In;
    bool Discarding = false; // the rest of an overlong line is being dropped
    bool PeerDone = false;   // the client has shut its side
    std::string Out;
    std::size_t Sent = 0;          // bytes of Out already taken by the socket
    std::vector<std::size_t> Ends; // where each response not yet sent in full ends in Out
    bool Closed = false;
    bool Reset = false; // closed with a reset: it gave way to another client
    // The last sign of life, on the instrument's clock: connected, a message run, or output
    // taken. The idle, stall and give-way limits count from it.
    double Active;

    bool HasLine() const { return In.find('\n') != std::string::npos; }
    // Read from only when the last message has run and its responses have been taken: a client
    // that sends faster than it reads is held back by the kernel's buffers, not by a cut-off.
    bool WantsInput() const { return !HasLine() && !PeerDone && Pending() == 0; }
    std::size_t Pending() const { return Out.size() - Sent; }
};

TScpiServer::TScpiServer(TScpiInstrument& instrument, TScpiLimits limits,
                         std::vector<TScpiNetwork> allowed, std::ostream& log, bool verbose)
    : Instrument(instrument), Limits(limits), AllowList(std::move(allowed)), Log(log),
      Verbose(verbose), Events([&instrument] { return instrument.Environment.Clock(); }) {
    Events.AddTimer([this] { return MessageDue(); }, [this] { RunMessages(); }, 0.0, MessageRank);
    // Samples due within the slack are taken in this round rather than after one more wait.
    Events.AddTimer([this] { return Instrument.NextDue(); }, [this] { StepRun(); },
                    TAcquisition::Slack, RunRank);
    Events.AddTimer([this] { return NextExpiry(); }, [this] { EndExpired(); }, 0.0, LimitRank);
    Events.AddRoundEnd([this] {
        EndFinished();
        ResumeWaiting();
    });
}

TScpiServer::~TScpiServer() {
    Close();
}

std::string TScpiServer::Listen(const TScpiEndpoint& endpoint) {
    std::string failure;
    for (const TListenAddress& entry :
         ListenAddresses(endpoint.Host, endpoint.Port, !AllowList.empty(), failure)) {
        const sockaddr_storage& address = entry.Address;
        const int fd = socket(entry.Family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            failure = AddressText(address) + ": " + ErrnoText(errno);
            break;
        }
        SetListeningOptions(fd, entry.Family);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), entry.Length) != 0 ||
            listen(fd, 16) != 0) {
            failure = AddressText(address) + ": " + ErrnoText(errno);
            close(fd);
            break;
        }
        SetNonBlocking(fd);
        Listeners.push_back(fd);
        // Accepted also while every slot is taken: one gives way, or the client is refused. After
        // the connections' events, so that one that has just sent a message does not give way.
        ListenerEvents.push_back(Events.AddFile(
            fd, [] { return static_cast<short>(POLLIN); },
            [this, fd](short revents) {
                if ((revents & POLLIN) != 0)
                    Accept(fd);
            },
            ListenerRank));
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
        Log << "listening on " << AddressText(bound) << '\n' << std::flush;
    }
    return failure;
}

void TScpiServer::Accept(int listener) {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                Log << "cannot accept a connection: " << ErrnoText(errno) << '\n' << std::flush;
            return;
        }
        const std::string name = AddressText(peer);
        if (!ScpiPeerAllowed(peer, AllowList)) {
            close(fd);
            Log << name << " refused: not in the allow-list\n" << std::flush;
            continue;
        }
        // Every slot taken: one that idles gives way, or the client is refused at once. Left in
        // the listen queue instead, it would wait unanswered for as long as the others stay, and
        // a VISA client would take the wait for a slow instrument.
        // A client that left after the round's poll still holds its slot until its end is read:
        // read what the connections have now, so that a slot whose client has gone is free.
        if (Clients() >= Limits.MaxConnections) {
            // A few reads each at most: a client that sends without end is not to hold the loop.
            for (const auto& held : Connections)
                for (int reads = 0; reads < 16 && !held->Closed && !held->PeerDone &&
                                    held->WantsInput() && Receive(*held);
                     ++reads) {
                }
            EndFinished();
        }
        const bool full = Clients() >= Limits.MaxConnections;
        if (full) {
            std::string why;
            TConnection* giving = GivingWay(RoundTime(), why);
            if (giving == nullptr) {
                CloseWithReset(fd);
                Log << name << " refused: all " << Limits.MaxConnections
                    << " connections busy, none idle for " << SecondsText(Limits.GiveWayAfter)
                    << " (--max-clients)\n"
                    << std::flush;
                continue;
            }
            giving->Reset = true;
            std::string gave = "gave way to " + name;
            gave += ": ";
            gave += why;
            Drop(*giving, gave);
            EndFinished();
        }
        SetConnectionOptions(fd);
        Connections.push_back(std::make_unique<TConnection>(fd, name, Instrument, RoundTime()));
        TConnection* connection = Connections.back().get();
        connection->Event = Events.AddFile(
            fd,
            [connection] {
                short events = 0;
                if (connection->WantsInput())
                    events |= POLLIN;
                if (connection->Pending() > 0)
                    events |= POLLOUT;
                return events;
            },
            [this, connection](short revents) { ConnectionEvents(*connection, revents); },
            ConnectionRank);
        Log << name << " connected (" << Connections.size() << " of " << Limits.MaxConnections
            << ")\n"
            << std::flush;
        if (!full && Connections.size() == Limits.MaxConnections)
            Log << "limit of " << Limits.MaxConnections
                << " connections reached: a new client takes the slot of one idle for "
                << SecondsText(Limits.GiveWayAfter) << ", or is refused\n"
                << std::flush;
    }
}

bool TScpiServer::HoldsRun(const TConnection& connection) const {
    return connection.Session.Waiting() ||
           (Instrument.RunGoing() && Instrument.RunOwner() == &connection.Session);
}

TScpiServer::TConnection* TScpiServer::GivingWay(double now, std::string& why) const {
    TConnection* idle = nullptr;
    TConnection* holding = nullptr;
    for (const auto& connection : Connections) {
        // A message of its own to run is a sign of life, however long the last one was.
        if (connection->Closed || (connection->HasLine() && !connection->Session.Waiting()))
            continue;
        const double quiet = now - connection->Active;
        if (!HoldsRun(*connection)) {
            if (quiet >= Seconds(Limits.GiveWayAfter) &&
                (idle == nullptr || connection->Active < idle->Active))
                idle = connection.get();
        } else if (Limits.IdleTimeout > std::chrono::milliseconds::zero() &&
                   quiet >= Seconds(Limits.IdleTimeout) &&
                   (holding == nullptr || connection->Active < holding->Active)) {
            holding = connection.get();
        }
    }
    if (idle != nullptr) {
        why = "no message for " + WaitedText(now - idle->Active);
        return idle;
    }
    if (holding != nullptr)
        why = (holding->Session.Waiting()
                   ? "waited " + WaitedText(now - holding->Active) + " for a run of samples"
                   : "no message for " + WaitedText(now - holding->Active) +
                         " while its run of samples goes") +
              " (--idle-timeout)";
    return holding;
}

std::vector<std::string> TScpiServer::Peers() const {
    std::vector<std::string> peers;
    for (const auto& connection : Connections)
        if (!connection->Closed)
            peers.push_back(connection->Peer);
    return peers;
}

std::size_t TScpiServer::OpenConnections() const {
    return static_cast<std::size_t>(
        std::count_if(Connections.begin(), Connections.end(),
                      [](const auto& connection) { return !connection->Closed; }));
}

void TScpiServer::Drop(TConnection& connection, const std::string& why) {
    if (connection.Closed)
        return;
    connection.Closed = true;
    Log << connection.Peer << " disconnected" << (why.empty() ? "" : ": ") << why << '\n'
        << std::flush;
}

bool TScpiServer::Receive(TConnection& connection) {
    std::array<char, ReadChunk> buffer{};
    const ssize_t got = recv(connection.Fd, buffer.data(), buffer.size(), 0);
    if (got == 0) {
        connection.PeerDone = true;
        return true;
    }
    if (got < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            Drop(connection, ErrnoText(errno));
        return false;
    }
    std::string_view data(buffer.data(), static_cast<std::size_t>(got));
    if (connection.Discarding) {
        const std::size_t end = data.find('\n');
        if (end == std::string_view::npos)
            return true;
        data.remove_prefix(end + 1);
        connection.Discarding = false;
    }
    connection.In.append(data);
    // A line that outgrows the input buffer is not run: -363, and the rest of it is dropped.
    const std::size_t end = connection.In.find('\n');
    if ((end == std::string::npos && connection.In.size() > Limits.MaxLine) ||
        (end != std::string::npos && end > Limits.MaxLine)) {
        connection.Session.PushError(ScpiError::InputBufferOverrun,
                                     "a line over " + std::to_string(Limits.MaxLine) + " bytes");
        if (end == std::string::npos) {
            connection.In.clear();
            connection.Discarding = true;
        } else {
            connection.In.erase(0, end + 1);
        }
    }
    return true;
}

bool TScpiServer::Flush(TConnection& connection) {
    while (connection.Pending() > 0) {
        const ssize_t sent = send(connection.Fd, connection.Out.data() + connection.Sent,
                                  connection.Pending(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            if (errno == EINTR)
                continue;
            Drop(connection, ErrnoText(errno));
            return false;
        }
        connection.Sent += static_cast<std::size_t>(sent);
        connection.Active = RoundTime();
    }
    if (connection.Pending() == 0) {
        // A large response's room goes back once it is taken, not when the client leaves, and
        // to the system: after a large block is freed, glibc raises its threshold for mapping
        // blocks of their own and keeps the next ones in the heap, which it does not shrink.
        if (connection.Out.capacity() > 2 * ReadChunk) {
            std::string().swap(connection.Out);
            malloc_trim(0);
        }
        connection.Out.clear();
        connection.Sent = 0;
        connection.Ends.clear();
    } else if (connection.Sent > ReadChunk) {
        connection.Out.erase(0, connection.Sent);
        for (std::size_t& end : connection.Ends)
            end -= connection.Sent;
        connection.Sent = 0;
    }
    while (!connection.Ends.empty() && connection.Ends.front() <= connection.Sent)
        connection.Ends.erase(connection.Ends.begin());
    return true;
}

// A response is queued behind the ones not yet taken, and sent as far as the socket takes it.
bool TScpiServer::Queue(TConnection& connection, const std::string& response) {
    if (response.empty())
        return true;
    if (Verbose)
        Log << connection.Peer << " > " << response.size() << " bytes\n" << std::flush;
    // However large, the response is kept whole: the client is not read from until it has taken
    // it (see WantsInput), and the discard of responses not taken keeps at most one more behind it.
    if (connection.Out.empty())
        connection.Out = response;
    else
        connection.Out += response;
    connection.Ends.push_back(connection.Out.size());
    return Flush(connection);
}

bool TScpiServer::RunOneMessage(TConnection& connection) {
    // A message that waits for the run of samples holds the connection's next ones back.
    if (connection.Session.Waiting())
        return false;
    const std::size_t end = connection.In.find('\n');
    if (end == std::string::npos)
        return false;
    std::string message = connection.In.substr(0, end);
    connection.In.erase(0, end + 1);
    if (!message.empty() && message.back() == '\r')
        message.pop_back();

    // A new message while earlier responses still wait to be taken: as 488.2 has it, they are
    // discarded (only whole ones: a response under way is finished) and the query is interrupted.
    if (!Flush(connection))
        return false;
    if (connection.Ends.size() > 1) {
        connection.Out.resize(connection.Ends.front());
        connection.Ends.resize(1);
        connection.Session.PushError(ScpiError::QueryInterrupted,
                                     "responses not read before the next message");
    }
    if (Verbose)
        Log << connection.Peer << " < " << message.substr(0, 200)
            << (message.size() > 200 ? "..." : "") << '\n'
            << std::flush;
    const std::string response = connection.Session.Run(message, connection.Pending() > 0);
    connection.Active = RoundTime();
    return Queue(connection, response);
}

// The run of samples takes the samples that are due, then lets the connections be served. On the
// printer port one sample takes tens of microseconds, so a round takes one; samples faster than
// that (the simulated module) are taken for at most a slice, so that a poll per sample does not
// cost the run most of its rate.
void TScpiServer::StepRun() {
    constexpr double Slice = 50e-6;
    const std::function<double()>& clock = Instrument.Environment.Clock;
    const double start = clock();
    for (double now = start; now - start < Slice; now = clock()) {
        const std::optional<double> due = Instrument.NextDue();
        if (!due || now + TAcquisition::Slack < *due)
            break;
        Instrument.Step(now);
    }
}

// Every round ends here, after everything that can end a run (its last sample, ABORt, the port
// lost, its owner gone or giving way): a message that waited for it runs on in the same round, not
// when poll next wakes, which may be a second later or never.
void TScpiServer::ResumeWaiting() {
    for (const auto& connection : Connections)
        if (!connection->Closed && connection->Session.Waiting())
            Queue(*connection, connection->Session.Resume());
}

std::optional<double> TScpiServer::MessageDue() const {
    const bool work =
        std::any_of(Connections.begin(), Connections.end(), [](const auto& connection) {
            return !connection->Closed && connection->HasLine() && !connection->Session.Waiting();
        });
    return work ? std::optional<double>(0.0) : std::nullopt;
}

// One message per connection per round: a client with many messages queued waits its turn like
// the others.
void TScpiServer::RunMessages() {
    for (const auto& connection : Connections) {
        if (StopFlag != nullptr && *StopFlag != 0)
            break;
        if (!connection->Closed)
            RunOneMessage(*connection);
    }
}

void TScpiServer::ConnectionEvents(TConnection& connection, short revents) {
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && connection.WantsInput() &&
        !connection.Closed)
        Receive(connection);
    if ((revents & (POLLOUT | POLLHUP | POLLERR)) != 0 && connection.Pending() > 0 &&
        !connection.Closed)
        Flush(connection);
}

void TScpiServer::Serve(const volatile std::sig_atomic_t& stop, int wakeFd) {
    StopFlag = &stop;
    const TEventLoop::THandle wake = Events.AddFile(
        wakeFd, [] { return static_cast<short>(POLLIN); },
        [wakeFd](short revents) {
            if ((revents & POLLIN) == 0)
                return;
            std::array<char, 64> drain{};
            while (read(wakeFd, drain.data(), drain.size()) > 0) {
            }
        },
        WakeRank);
    if (const int error = Events.Run(stop); error != 0)
        Log << "poll: " << ErrnoText(error) << '\n' << std::flush;
    Events.Remove(wake);
    StopFlag = nullptr;
}

void TScpiServer::EndFinished() {
    for (const auto& connection : Connections) {
        if (connection->Closed)
            continue;
        if (connection->PeerDone && !connection->HasLine() && connection->Pending() == 0) {
            if (!connection->In.empty() || connection->Discarding)
                Drop(*connection, "ended inside a message (-420, Query UNTERMINATED)");
            else
                Drop(*connection, {});
        }
    }
    std::erase_if(Connections, [this](const auto& connection) {
        if (connection->Closed)
            Events.Remove(connection->Event);
        return connection->Closed;
    });
}

std::chrono::milliseconds TScpiServer::ConnectionLimit(const TConnection& connection) const {
    using std::chrono::milliseconds;
    // A message waiting for the run of samples waits on the server, not the client; so does the
    // owner of a run that goes, which would lose its run with its connection.
    if (connection.Pending() == 0 && HoldsRun(connection))
        return milliseconds::zero();
    if (connection.Pending() > 0)
        return Limits.IdleTimeout > milliseconds::zero()
                   ? std::min(Limits.StallTimeout, Limits.IdleTimeout)
                   : Limits.StallTimeout;
    return Limits.IdleTimeout;
}

void TScpiServer::EndExpired() {
    const double now = RoundTime();
    for (const auto& connection : Connections) {
        const auto limit = ConnectionLimit(*connection);
        if (connection->Closed || limit <= std::chrono::milliseconds::zero() ||
            now - connection->Active < Seconds(limit))
            continue;
        if (connection->Pending() > 0)
            Drop(*connection, "took none of its responses for " + SecondsText(limit) + " (" +
                                  std::to_string(connection->Pending()) + " bytes waiting)");
        else
            Drop(*connection, "idle for " + SecondsText(limit) + " (--idle-timeout)");
    }
}

std::optional<double> TScpiServer::NextExpiry() const {
    std::optional<double> next;
    for (const auto& connection : Connections) {
        const auto limit = ConnectionLimit(*connection);
        if (!connection->Closed && limit > std::chrono::milliseconds::zero() &&
            (!next || connection->Active + Seconds(limit) < *next))
            next = connection->Active + Seconds(limit);
    }
    return next;
}

void TScpiServer::Close() {
    for (const auto& connection : Connections) {
        Drop(*connection, "the server is stopping");
        Events.Remove(connection->Event);
    }
    Connections.clear();
    for (const TEventLoop::THandle event : ListenerEvents)
        Events.Remove(event);
    ListenerEvents.clear();
    for (const int listener : Listeners)
        close(listener);
    Listeners.clear();
}
