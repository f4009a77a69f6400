#pragma once

// The server announced on the lab's network by DNS-SD, as a raw-socket SCPI instrument
// (_scpi-raw._tcp), a VXI-11 instrument (_vxi-11._tcp) where that is served and, where its web
// side serves, as a web page (_http._tcp) and an LXI instrument (_lxi._tcp), through the Avahi
// daemon on the system bus. Only the addresses beyond loopback are announced: a transport on
// loopback only is announced nowhere. Avahi's client runs on a thread of its own, because each of
// its calls waits for the daemon's answer, up to the bus's timeout when the daemon hangs; on the
// server's event loop a file event (a pipe that thread writes a byte to) only writes the lines it
// says. A daemon that is not running, hangs, goes away or comes back, and a system bus that cannot
// be reached, each cost one line in the log and never the serving.

#include "EventLoop.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

// The DNS-SD service types: a SCPI instrument on a raw TCP socket, the web page, and an LXI
// instrument, whose record names the web server that serves its identification document.
inline constexpr const char* ScpiRawServiceType = "_scpi-raw._tcp";
inline constexpr const char* HttpServiceType = "_http._tcp";
inline constexpr const char* LxiServiceType = "_lxi._tcp";
inline constexpr const char* Vxi11ServiceType = "_vxi-11._tcp";

// One service type on the sockets of its transport.
struct TScpiAnnounced {
    const char* Type;
    std::vector<int> Sockets;
    bool InstrumentText = true; // the TXT keys of *IDN?'s fields; else "path=/"
    std::uint16_t Port = 0;     // the port the record names; 0: the socket's own
};

class TScpiAnnouncer final {
public:
    // log gets one line per change: announced, renamed, the daemon gone or back, not announced
    // and why. version is the program's, as *IDN? gives it.
    TScpiAnnouncer(std::ostream& log, std::string version);
    // Withdraws the announcement: waits for a call to the daemon in progress, if any.
    ~TScpiAnnouncer();
    TScpiAnnouncer(const TScpiAnnouncer&) = delete;
    TScpiAnnouncer& operator=(const TScpiAnnouncer&) = delete;

    // Announces each service on its listening sockets that are not on loopback, each on the
    // interface its address is on (a wildcard address on all of them); a service whose sockets
    // are all on loopback is announced nowhere, and the log says so.
    void Start(const std::vector<TScpiAnnounced>& services);

    // Writes the announcement's lines from the loop's thread, until Unregister; nothing when
    // Start announced nothing.
    void Register(TEventLoop& loop);
    void Unregister();

    struct TState;

private:
    std::unique_ptr<TState> State;
    TEventLoop* Events = nullptr;
    TEventLoop::THandle Event = 0;
};
