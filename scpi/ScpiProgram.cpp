#include "ScpiProgram.h"

#include "Options.h"
#include "ScpiAnnouncer.h"
#include "ScpiPortKeeper.h"
#include "ScpiServer.h"

#include <memory>
#include <ostream>
#include <stdexcept>

#ifndef KORVAN_VERSION
#define KORVAN_VERSION "unknown"
#endif

namespace {

constexpr const char* Program = "korvan12-scpi";

const char* const Help = R"(Usage: korvan12-scpi [OPTION]...
Serves a KORVAN-12 module on a printer port as a SCPI instrument over TCP (raw socket, the port
5025 convention), so that test systems drive it like their other instruments: PyVISA's
TCPIP0::HOST::5025::SOCKET, or any client that sends lines.

      --sim               use the simulated module (LPT1, address 144) instead of the ports
      --sim-modules LIST  the simulated bench with modules at these addresses instead (implies
                          --sim): multiples of 4 from 0 to 248, separated by commas, such as
                          144,48; the server's module is the first unless --address is given
      --port LPT1|LPT2    the printer port (default: the stored setting, else LPT1)
      --address N         the module address, 0 to 255, decimal or $hex/0xhex (default: the
                          stored setting, else 144)
      --listen HOST:PORT  where to listen (default 127.0.0.1:5025); [ADDRESS]:PORT for IPv6;
                          may be given more than once; port 0 takes any free port
      --allow ADDRESS[/PREFIX]  a network whose clients may connect; needed to listen on
                          anything but loopback; may be given more than once. A client whose
                          address is a loopback one (127.0.0.0/8, ::1) may always connect.
      --max-clients N     connections served at once (default 4, at most 64); while all are
                          taken, a new client takes the slot of the one that has sent no
                          message for the longest, once that is 30 s, or is refused at once
      --idle-timeout SECONDS  close a connection that sends no message and takes no response
                          for SECONDS (1 to 604800; default: never; the service: 600); one
                          whose run of samples goes, or whose message waits for a run, is
                          not closed, but gives way to a new client after SECONDS
      --announce          announce it by DNS-SD (_scpi-raw._tcp, through avahi-daemon) on the
                          addresses it listens on beyond loopback; on loopback only, nowhere
      --verbose           log every message (its first 200 bytes) and the size of each response
  -h, --help              show this help
      --version           show the version

Every connection has TCP keepalive: one whose peer vanished is closed about two minutes after
it last answered. A client that takes none of its waiting responses for 60 s (or the idle limit,
when shorter) is disconnected; until it takes them, it is not read from.
Only the port served is held; the other is left to other programs. When the port cannot be had
(another program holds it, no driver is loaded, an adapter is unplugged), the server listens all
the same and takes the port as soon as it can, trying again from 0.5 s up to 10 s apart;
meanwhile commands that need the module report error 201 with the reason. The stored settings
(korvan12.ini beside the program) are read at the start, never written. One line goes to standard
error for every connection, disconnection, error and change of the port's state. SIGTERM or
SIGINT closes the connections, releases the port and ends with status 0.
The commands: /usr/share/doc/korvan12/scpi.md; the program and its service: man korvan12-scpi.

Exit status: 0 after a stop, 1 when an address cannot be listened on, 2 a wrong command line.
)";

// Exit statuses.
constexpr int ExitStopped = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

struct TOptions {
    TModuleOptions Module;
    std::vector<TScpiEndpoint> Listen;
    std::vector<TScpiNetwork> Allow;
    TScpiLimits Limits;
    bool Announce = false;
    bool Verbose = false;
    bool Help = false;
    bool Version = false;
};

TOptions Parse(const std::vector<std::string>& arguments) {
    TOptions options;
    const TOptionTable own = {
        {"--listen", "", true,
         [&](const std::string& value) {
             const auto endpoint = ParseScpiEndpoint(value);
             if (!endpoint)
                 throw TUsageError("--listen needs HOST:PORT or [ADDRESS]:PORT, not '" + value +
                                   "'");
             options.Listen.push_back(*endpoint);
         }},
        {"--allow", "", true,
         [&](const std::string& value) {
             const auto network = ParseScpiNetwork(value);
             if (!network)
                 throw TUsageError("--allow needs ADDRESS or ADDRESS/PREFIX, not '" + value + "'");
             options.Allow.push_back(*network);
         }},
        {"--max-clients", "", true,
         [&](const std::string& value) {
             const TParseResult count = ParseInteger(value);
             if (count.Position != 0 || count.Value < 1 || count.Value > 64)
                 throw TUsageError("--max-clients must be a number from 1 to 64, not '" + value +
                                   "'");
             options.Limits.MaxConnections = static_cast<std::size_t>(count.Value);
         }},
        {"--idle-timeout", "", true,
         [&](const std::string& value) {
             const TParseResult seconds = ParseInteger(value);
             if (seconds.Position != 0 || seconds.Value < 1 || seconds.Value > 604800)
                 throw TUsageError("--idle-timeout must be a number of seconds from 1 to "
                                   "604800, not '" +
                                   value + "'");
             options.Limits.IdleTimeout = std::chrono::seconds(seconds.Value);
         }},
        {"--announce", "", false, [&](const std::string&) { options.Announce = true; }},
        {"--verbose", "", false, [&](const std::string&) { options.Verbose = true; }},
        {"--help", "-h", false, [&](const std::string&) { options.Help = true; }},
        {"--version", "", false, [&](const std::string&) { options.Version = true; }},
    };
    ReadOptions(arguments, Joined(ModuleOptionTable(options.Module), own), TOptionGrammar{});
    if (options.Listen.empty())
        options.Listen.push_back({"127.0.0.1", "5025"});
    return options;
}

} // namespace

int RunScpiProgram(const std::vector<std::string>& arguments,
                   TScpiProgramEnvironment& environment) {
    std::ostream& err = *environment.Err;
    TOptions options;
    try {
        options = Parse(arguments);
    } catch (const TUsageError& error) {
        ReportUsageError(err, Program, error);
        return ExitUsage;
    }
    if (options.Help) {
        *environment.Out << Help << std::flush;
        return ExitStopped;
    }
    if (options.Version) {
        *environment.Out << Program << ' ' << KORVAN_VERSION << '\n' << std::flush;
        return ExitStopped;
    }

    platform::PortBackend& backend = environment.Backend(options.Module);
    TTester tester(backend, environment.ExecutablePath);
    ChooseModule(tester, options.Module, err, "");
    TScpiInstrument instrument(tester, environment.Instrument);
    instrument.Environment.Version = KORVAN_VERSION;
    // Listening comes first and needs nothing of the port, so that clients reach the server while
    // it waits for its port; an address that cannot be listened on ends it before the port is
    // touched.
    TScpiServer server(instrument, options.Limits, options.Allow, err, options.Verbose);
    for (const TScpiEndpoint& endpoint : options.Listen) {
        if (const std::string failure = server.Listen(endpoint); !failure.empty()) {
            // An IPv6 address in brackets, as --listen takes it: "[::]:5025", not ":::5025".
            const bool v6 = endpoint.Host.find(':') != std::string::npos;
            err << "cannot listen on " << (v6 ? "[" : "") << endpoint.Host << (v6 ? "]" : "") << ':'
                << endpoint.Port << ": " << failure << '\n'
                << std::flush;
            server.Close();
            return ExitFailure;
        }
    }
    // Then the port, at once: taken (and the module reset), or waited for from the poll loop.
    TScpiPortKeeper keeper(tester, err);
    instrument.Keeper = &keeper;
    keeper.Step(instrument.Environment.Clock());
    server.Loop().AddTimer([&instrument] { return instrument.PortDue(); },
                           [&instrument] { instrument.StepPort(instrument.Environment.Clock()); },
                           0.0, TScpiServer::PortRank);
    // Announced once it listens, so that whoever finds it can connect.
    std::unique_ptr<TScpiAnnouncer> announcer;
    if (options.Announce) {
        announcer = std::make_unique<TScpiAnnouncer>(err, KORVAN_VERSION);
        announcer->Start(server.ListeningSockets());
        announcer->Register(server.Loop());
    }
    server.Serve(*environment.Instrument.StopRequested, environment.WakeFd);
    // Withdrawn before the connections close: no one is sent to a server that is going.
    if (announcer)
        announcer->Unregister();
    announcer.reset();
    server.Close();
    keeper.Release();
    err << "stopped; port released\n" << std::flush;
    return ExitStopped;
}
