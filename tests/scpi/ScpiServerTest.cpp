// The server in process on the real Linux backend over the virtual ppdev: it holds its port, and
// only that one, from the take to the stop, so another program gets the usual reason the port is
// busy; it waits for a port another program holds, and a stop releases the port.
#include "LinuxPort.h"
#include "PortProblems.h"
#include "ScpiProgram.h"
#include "ScpiSockets.h"
#include "TestFiles.h"
#include "VirtualPpdev.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <streambuf>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using platform::LinuxPort;
using platform::SimulatedPort;
using platform::VirtualLinuxPc;
using namespace scpitest;

std::string Query(int port, const std::string& message) {
    const int fd = Connect(port);
    SendLine(fd, message);
    std::string answer = ReadLineFrom(fd);
    close(fd);
    return answer;
}

// The server's end of the client's connection, found among this process's descriptors.
int ServerSideOf(int client) {
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    getsockname(client, reinterpret_cast<sockaddr*>(&local), &localLength);
    DIR* descriptors = opendir("/proc/self/fd");
    int found = -1;
    while (const dirent* entry = readdir(descriptors)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        if (fd != client && entry->d_name[0] != '.' &&
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
            peerLength == localLength && std::memcmp(&peer, &local, localLength) == 0)
            found = fd;
    }
    closedir(descriptors);
    return found;
}

int SocketOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, name, &value, &length), 0);
    return value;
}

struct LinuxPc : VirtualLinuxPc {
    LinuxPc() { Hardware.AddModule(SimulatedPort::Port::Lpt1, 144); }
};

class ScpiServerOnPpdev : public testing::Test {
protected:
    ScpiServerOnPpdev() {
        Environment.Backend = [this](const TModuleOptions&) -> platform::PortBackend& {
            return Pc.Backend;
        };
        Environment.ExecutablePath = Temporary.Path + "/korvan12-scpi";
        Environment.Out = &Out;
        Environment.Err = &LogStream;
        Environment.Instrument.Clock = [] {
            return std::chrono::duration<double>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
        Environment.Instrument.Sleep = [](double) {};
        Environment.Instrument.StopRequested = &Stop;
        Environment.WakeFd = Wake.Fd[0];
    }

    // Another program's backend on the same PC.
    std::ostringstream OtherErrors;
    TemporaryFolder Temporary;
    LinuxPc Pc;
    Pipe Log;
    Pipe Wake{O_NONBLOCK};
    PipeBuffer LogBuffer{Log.Fd[1]};
    std::ostream LogStream{&LogBuffer};
    std::ostringstream Out;
    volatile std::sig_atomic_t Stop = 0;
    TScpiProgramEnvironment Environment;

    // Starts the server with these options on a free loopback port and returns the port.
    int Start(std::vector<std::string> options) {
        options.insert(options.begin(), {"--listen", "127.0.0.1:0"});
        Server = std::thread([this, options] { Status = RunScpiProgram(options, Environment); });
        const std::string listening = ReadLineFrom(Log.Fd[0]);
        EXPECT_EQ(listening.rfind("listening on 127.0.0.1:", 0), 0U) << listening;
        EXPECT_NE(ReadLineFrom(Log.Fd[0]).find("serving"), std::string::npos);
        return std::stoi(listening.substr(listening.rfind(':') + 1));
    }
    // The next log line that holds the text; the lines before it are skipped.
    std::string LogLineWith(const std::string& text) {
        for (std::string line = ReadLineFrom(Log.Fd[0]);; line = ReadLineFrom(Log.Fd[0])) {
            if (line.empty() || line.find(text) != std::string::npos)
                return line;
        }
    }
    void StopServer() {
        Stop = 1;
        const char byte = 1;
        EXPECT_EQ(write(Wake.Fd[1], &byte, 1), 1);
        Server.join();
        EXPECT_EQ(Status, 0);
    }
    ~ScpiServerOnPpdev() override {
        if (Server.joinable())
            StopServer();
    }
    std::thread Server;
    int Status = -1;
};

TEST_F(ScpiServerOnPpdev, HoldsOnlyItsPortUntilStoppedAndOthersAreToldItIsBusy) {
    int status = -1;
    std::thread server([&] {
        status = RunScpiProgram({"--listen", "127.0.0.1:0", "--address", "144"}, Environment);
    });
    const std::string listening = ReadLineFrom(Log.Fd[0]);
    ASSERT_EQ(listening.rfind("listening on 127.0.0.1:", 0), 0U) << listening;
    const int port = std::stoi(listening.substr(listening.rfind(':') + 1));
    const std::string dev = Pc.Tree.DevRoot().string();
    EXPECT_EQ(ReadLineFrom(Log.Fd[0]),
              "LPT1 (" + dev + "/parport0) taken: module at LPT1 address 144 reset; serving");

    // While it serves, another program cannot have its port, and is told why as always; the
    // other port is free.
    LinuxPort other(Pc.Kernel, Pc.Tree.ProcRoot(), Pc.Tree.DevRoot(), OtherErrors);
    EXPECT_EQ(other.Open(), 1);
    EXPECT_EQ(other.Status(platform::Lpt::Lpt1).Via, LinuxPort::Access::None);
    EXPECT_EQ(other.Status(platform::Lpt::Lpt2).Via, LinuxPort::Access::Ppdev);
    const std::string busy =
        platform::problem::ClaimRefused(platform::ReadPortHolders(Pc.Tree.ProcRoot(), 0).Registered,
                                        Pc.Tree.DevRoot(), false)
            .Text;
    EXPECT_NE(busy.find("another program"), std::string::npos) << busy;
    EXPECT_EQ(OtherErrors.str(), "korvan12: LPT1 (" + dev + "/parport0): " + busy + "\n");
    other.Close();

    // The module answers through ppdev.
    EXPECT_EQ(Query(port, "SOUR:VOLT 1.5;:INP B;:MEAS?"), "1.498160E+00");

    Stop = 1;
    const char byte = 1;
    EXPECT_EQ(write(Wake.Fd[1], &byte, 1), 1);
    server.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Pc.Kernel.OpenDescriptors(), 0) << "the port is not released";
}

// A port another program holds at the start is waited for, not given up: the server listens and
// answers, with error 201 and the reason for what needs the module, and takes the port soon after
// it is free.
TEST_F(ScpiServerOnPpdev, WaitsForAPortAnotherProgramHoldsAndTakesItOnceFree) {
    LinuxPort other(Pc.Kernel, Pc.Tree.ProcRoot(), Pc.Tree.DevRoot(), OtherErrors);
    ASSERT_NE(other.Open(), 0);
    Server = std::thread([this] {
        Status = RunScpiProgram({"--listen", "127.0.0.1:0"}, Environment);
    });
    const std::string listening = ReadLineFrom(Log.Fd[0]);
    ASSERT_EQ(listening.rfind("listening on 127.0.0.1:", 0), 0U) << listening;
    const int port = std::stoi(listening.substr(listening.rfind(':') + 1));
    const std::string busy =
        platform::problem::ClaimRefused(platform::ReadPortHolders(Pc.Tree.ProcRoot(), 0).Registered,
                                        Pc.Tree.DevRoot(), false)
            .Text;
    const std::string waiting =
        "waiting for LPT1 (" + (Pc.Tree.DevRoot() / "parport0").string() + "): " + busy;
    EXPECT_EQ(ReadLineFrom(Log.Fd[0]), waiting);
    EXPECT_EQ(Query(port, "*IDN?").rfind("KORVAN,KORVAN-12,0,", 0), 0U);
    EXPECT_EQ(Query(port, "SOUR:VOLT 1;:SYST:ERR?"),
              "201,\"" + ("Module not answering;" + waiting).substr(0, 240) + "\"");
    EXPECT_EQ(Pc.Errors.str(), "") << "the tries are not said, the change is";

    other.Close();
    EXPECT_EQ(LogLineWith(" taken: "), "LPT1 (" + (Pc.Tree.DevRoot() / "parport0").string() +
                                           ") taken: module at LPT1 address 144 reset; serving");
    EXPECT_EQ(Query(port, "SOUR:VOLT 1.5;:INP B;:MEAS?"), "1.498160E+00");
}

// Listening comes first: a server that cannot listen ends before it touches the port.
TEST_F(ScpiServerOnPpdev, EndsBeforeTouchingThePortWhenItCannotListen) {
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string endpoint = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    EXPECT_EQ(RunScpiProgram({"--listen", endpoint}, Environment), 1);
    LogStream.flush();
    EXPECT_EQ(ReadLineFrom(Log.Fd[0]).rfind("cannot listen on " + endpoint + ": ", 0), 0U);
    EXPECT_EQ(Pc.Kernel.Counts(), platform::VirtualPpdev::CallCounts{}) << "the port was touched";
    close(taken);
}

// Every connection has keepalive, tuned so that a vanished peer is given up about two minutes
// after it last answered: a minute of silence, then six probes 10 s apart.
TEST_F(ScpiServerOnPpdev, EveryConnectionHasKeepaliveThatGivesUpInAboutTwoMinutes) {
    const int port = Start({});
    const int client = Connect(port);
    EXPECT_NE(LogLineWith(" connected (1 of 4)"), "");
    const int served = ServerSideOf(client);
    ASSERT_GE(served, 0) << "the server's end of the connection is not found";
    EXPECT_EQ(SocketOption(served, SOL_SOCKET, SO_KEEPALIVE), 1);
    const int idle = SocketOption(served, IPPROTO_TCP, TCP_KEEPIDLE);
    const int interval = SocketOption(served, IPPROTO_TCP, TCP_KEEPINTVL);
    const int probes = SocketOption(served, IPPROTO_TCP, TCP_KEEPCNT);
    EXPECT_EQ(idle + interval * probes, 120) << idle << " + " << interval << " x " << probes;
    EXPECT_GT(probes, 1) << "one lost probe must not end a connection";
    close(client);
}

// A connection that says nothing for the idle limit is closed and the log says why; one that
// keeps talking is not, however long it stays.
TEST_F(ScpiServerOnPpdev, IdleTimeoutClosesASilentConnectionOnly) {
    const int port = Start({"--idle-timeout", "1"});
    const int silent = Connect(port);
    SendLine(silent, "*OPC?");
    EXPECT_EQ(ReadLineFrom(silent), "1");
    const int talking = Connect(port);
    // The talking client asks every 200 ms until the silent one is closed (30 s at most).
    int asked = 0;
    for (; asked < 150 && !ReadableWithin(silent, 200); ++asked) {
        SendLine(talking, "*OPC?");
        EXPECT_EQ(ReadLineFrom(talking), "1");
    }
    ASSERT_LT(asked, 150) << "the silent connection is never closed";
    char byte = 0;
    EXPECT_EQ(recv(silent, &byte, 1, 0), 0) << "closed, without a response";
    EXPECT_NE(LogLineWith("disconnected: idle for 1 s (--idle-timeout)"), "");
    SendLine(talking, "*IDN?");
    EXPECT_EQ(ReadLineFrom(talking).rfind("KORVAN,", 0), 0U);
    close(silent);
    close(talking);
}

// The listen error gives an IPv6 address as --listen takes it, in brackets.
TEST_F(ScpiServerOnPpdev, ListenErrorBracketsAnIpv6Address) {
    const int taken = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    if (bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(taken);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string endpoint = "[::1]:" + std::to_string(ntohs(address.sin6_port));

    EXPECT_EQ(RunScpiProgram({"--listen", endpoint}, Environment), 1);
    LogStream.flush();
    const std::string line = ReadLineFrom(Log.Fd[0]);
    EXPECT_EQ(line.rfind("cannot listen on " + endpoint + ": ", 0), 0U) << line;
    close(taken);
}

// The help names the manual where the package installs it, and the manual page.
TEST(ScpiProgram, HelpNamesTheInstalledManualAndTheManualPage) {
    std::ostringstream out;
    std::ostringstream err;
    TScpiProgramEnvironment environment;
    environment.Out = &out;
    environment.Err = &err;
    EXPECT_EQ(RunScpiProgram({"--help"}, environment), 0);
    const std::string help = out.str();
    EXPECT_NE(help.find(" " KORVAN_INSTALLED_SCPI_MANUAL ";"), std::string::npos) << help;
    EXPECT_NE(help.find("man korvan12-scpi."), std::string::npos) << help;
    EXPECT_EQ(help.find("docs/"), std::string::npos) << "a path of the source tree: " << help;
    EXPECT_EQ(err.str(), "");
}

} // namespace
