#pragma once

// The server's read-only web side (--http): the status page at /, the LXI identification document
// at /lxi/identification and the lab's monitoring at /metrics (ScpiStatusPages.h), served by
// libmicrohttpd on the server's own event loop: its epoll descriptor is one more file event and its
// timeout one more timer, so it has no thread of its own and never blocks the loop. GET and HEAD
// only, no upload, no file served; a request's head is bounded, and so are the connections. A
// connection gets a whole request, and its response taken, within a deadline of our own, counted
// from its opening or from the end of its last response: libmicrohttpd's own timeout starts again
// with every byte, so a client sending one byte a second would otherwise hold a slot for ever.

#include "EventLoop.h"
#include "NetworkAddress.h"
#include "ScpiStatusPages.h"
#include "ScpiWire.h"

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

struct TScpiHttpLimits {
    double RequestDeadline = 10.0;                       // seconds, on the loop's clock
    std::size_t MaxRequestHead = std::size_t{16} * 1024; // the request line and headers
    unsigned MaxConnections = 16;
    unsigned MaxConnectionsPerClient = 8;
};

class TScpiHttp final {
public:
    // status is asked for at each request; log gets a line for the address it listens on, a
    // client refused by the allow-list and one closed at the deadline.
    TScpiHttp(TEventLoop& loop, std::vector<TScpiNetwork> allowed, std::ostream& log,
              std::function<TScpiStatus()> status, TScpiHttpLimits limits = {});
    ~TScpiHttp();
    TScpiHttp(const TScpiHttp&) = delete;
    TScpiHttp& operator=(const TScpiHttp&) = delete;

    // Binds the endpoint's first address and serves it from the loop; on failure says why (empty
    // on success). The address must be loopback unless an allow-list was given.
    std::string Listen(const ScpiWire::TEndpoint& endpoint);
    // The listening socket, for the announcement; -1 before Listen.
    int ListeningSocket() const { return Listener; }
    void Close();

private:
    friend struct TScpiHttpCallbacks; // libmicrohttpd's callbacks, in ScpiHttp.cpp
    struct TConnection {
        int Fd = -1;
        std::string Peer;
        double Deadline = 0.0; // on the loop's clock
        bool Closing = false;  // shut at the deadline; libmicrohttpd ends it on its next step
    };
    void Step();
    // Shuts the connections past their deadline: libmicrohttpd then reads their end and frees them.
    void EndOverdue();
    std::optional<double> NextDue() const;

    TEventLoop& Events;
    std::vector<TScpiNetwork> AllowList;
    std::ostream& Log;
    std::function<TScpiStatus()> Status;
    TScpiHttpLimits Limits;
    int Listener = -1;
    MHD_Daemon* Daemon = nullptr;
    std::vector<TEventLoop::THandle> Registered;
    std::map<MHD_Connection*, TConnection> Connections;
};
