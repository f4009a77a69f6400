// The server's slots, on a clock of the test's own: who gives way to a new client when every slot
// is taken, who is refused and how, which connections the idle limit closes, and that a message
// waiting for a run is answered in the round that ends the run. The server runs in process on the
// simulated module with no port keeper, so nothing wakes its poll loop but the sockets, the run's
// next sample and the limits on that clock: a wake it forgets to take is a wait for ever, not a
// second's delay.
#include "ScpiServer.h"
#include "ScpiSockets.h"
#include "SimulatedPort.h"
#include "TestFiles.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using platform::SimulatedPort;
using namespace scpitest;

// The server on the simulated module, served from a thread of its own, on the bench's clock.
class Bench {
public:
    explicit Bench(TScpiLimits limits) {
        Port.AddModule(SimulatedPort::Port::Lpt1, 144);
        Tester.ReadSettings();
        Tester.UsePort(platform::Lpt::Lpt1);
        Tester.OpenPort();
        Tester.Attach({});
        Tester.Reset();
        Server = std::make_unique<TScpiServer>(Instrument, limits, std::vector<TScpiNetwork>{},
                                               LogStream, false);
        const std::string failure = Server->Listen({"127.0.0.1", "0"});
        EXPECT_EQ(failure, "");
        if (!failure.empty())
            return; // no server: every client of the test fails at once
        const std::string listening = ReadLineFrom(Log.Fd[0]);
        EXPECT_EQ(listening.rfind("listening on 127.0.0.1:", 0), 0U) << listening;
        ServerPort = std::stoi(listening.substr(listening.rfind(':') + 1));
        Thread = std::thread([this] { Server->Serve(Stop, Wake.Fd[0]); });
    }
    ~Bench() {
        Stop = 1;
        Poke();
        if (Thread.joinable())
            Thread.join();
        Server->Close();
        for (const int fd : Opened)
            close(fd);
        // What the test did not read of the log, to tell a failure's story.
        if (FailedParts() > FailedBefore) {
            fcntl(Log.Fd[0], F_SETFL, O_NONBLOCK);
            std::string rest;
            for (char c = 0; read(Log.Fd[0], &c, 1) == 1;)
                rest += c;
            ADD_FAILURE() << "the rest of the log:\n" << rest;
        }
    }
    Bench(const Bench&) = delete;
    static int FailedParts() {
        const testing::TestResult* result =
            testing::UnitTest::GetInstance()->current_test_info()->result();
        int failed = 0;
        for (int i = 0; i < result->total_part_count(); ++i)
            failed += result->GetTestPartResult(i).failed() ? 1 : 0;
        return failed;
    }
    Bench& operator=(const Bench&) = delete;

    // Moves the clock on and wakes the loop, as the passing of that time would.
    void Advance(double seconds) {
        Now = Now + seconds;
        Poke();
    }
    // A client that connects and is served: its *IDN? answered, so that its last message is now.
    int Served() {
        const int fd = Client();
        EXPECT_EQ(Ask(fd, "*IDN?").rfind("KORVAN,KORVAN-12,", 0), 0U);
        return fd;
    }
    int Client() {
        Opened.push_back(Connect(ServerPort));
        return Opened.back();
    }
    // The next log line that holds the text; the lines before it are skipped. Empty when no such
    // line comes within 30 s, so that a line never written fails the test instead of hanging it.
    std::string LogLineWith(const std::string& text) {
        std::string line;
        while (ReadableWithin(Log.Fd[0], 30'000)) {
            char c = 0;
            if (read(Log.Fd[0], &c, 1) != 1)
                break;
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line.find(text) != std::string::npos)
                return line;
            line.clear();
        }
        return {};
    }
    // A client that connects and asks *IDN? while every slot is busy: how its connection ends,
    // "reset" when the reset came at its connect, its send or its receive. Its name goes to name.
    std::string Refused(std::string& name) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        Opened.push_back(fd);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(ServerPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return errno == ECONNRESET ? "reset" : "connect: " + std::to_string(errno);
        name = PeerName(fd);
        if (send(fd, "*IDN?\n", 6, MSG_NOSIGNAL) != 6)
            return errno == ECONNRESET || errno == EPIPE ? "reset"
                                                         : "send: " + std::to_string(errno);
        return EndOf(fd);
    }

    std::atomic<double> Now{1000.0};
    int ServerPort = 0;

private:
    void Poke() {
        const char byte = 1;
        EXPECT_EQ(write(Wake.Fd[1], &byte, 1), 1);
    }

    int FailedBefore = FailedParts();
    TemporaryFolder Temporary;
    SimulatedPort Port{[this] { return Now.load(); }};
    TTester Tester{Port, Temporary.Path + "/korvan12-scpi"};
    volatile std::sig_atomic_t Stop = 0;
    TScpiInstrument Instrument{
        Tester, TScpiEnvironment{{[this] { return Now.load(); }, [](double) {}, &Stop}, "9.9.9"}};
    Pipe Log;
    Pipe Wake{O_NONBLOCK};
    PipeBuffer LogBuffer{Log.Fd[1]};
    std::ostream LogStream{&LogBuffer};
    std::unique_ptr<TScpiServer> Server;
    std::thread Thread;
    std::vector<int> Opened;
};

TScpiLimits WithIdleLimit(long seconds, std::size_t slots = 4) {
    TScpiLimits limits;
    limits.MaxConnections = slots;
    limits.IdleTimeout = std::chrono::seconds(seconds);
    return limits;
}

// Four served clients, each last heard the given number of seconds ago, and a fifth: the one
// quiet the longest gives way once that is 30 s, and the fifth is served; else the fifth is reset
// at once, and the four are served on.
TEST(ScpiSlots, TheClientQuietTheLongestGivesWayOnceQuietFor30Seconds) {
    const struct {
        const char* Name;
        std::vector<double> Quiet; // seconds since each client's last message
        int GivesWay;              // which one; -1: none, the fifth is refused
    } cases[] = {
        {"the longest of several past 30 s", {40, 35, 31, 50}, 3},
        {"exactly 30 s", {30, 29, 0, 10}, 0},
        {"none at 30 s", {29.5, 20, 0, 10}, -1},
        {"all just served", {0, 0, 0, 0}, -1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        Bench bench(WithIdleLimit(600));
        std::vector<int> clients(row.Quiet.size());
        // Served in the order of their quiet, the longest first, the clock moved between them.
        std::vector<std::size_t> order(row.Quiet.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return row.Quiet[a] > row.Quiet[b]; });
        double last = row.Quiet[order.front()];
        for (const std::size_t i : order) {
            bench.Advance(last - row.Quiet[i]);
            last = row.Quiet[i];
            clients[i] = bench.Served();
        }
        bench.Advance(last);
        EXPECT_NE(bench.LogLineWith("limit of 4 connections reached: a new client takes the slot "
                                    "of one idle for 30 s, or is refused"),
                  "");

        if (row.GivesWay < 0) {
            std::string refused;
            EXPECT_EQ(bench.Refused(refused), "reset");
            const std::string line = bench.LogLineWith(" refused: ");
            EXPECT_EQ(line.substr(line.find(' ') + 1),
                      "refused: all 4 connections busy, none idle for 30 s (--max-clients)");
            if (!refused.empty()) {
                EXPECT_EQ(line.substr(0, line.find(' ')), refused);
            }
            for (const int client : clients)
                EXPECT_EQ(Ask(client, "*OPC?"), "1") << "a busy client lost its slot";
            continue;
        }
        const int fifth = bench.Client();
        const std::string fifthName = PeerName(fifth);
        EXPECT_EQ(Ask(fifth, "*IDN?").rfind("KORVAN,KORVAN-12,", 0), 0U);
        const auto givesWay = static_cast<std::size_t>(row.GivesWay);
        const int giving = clients[givesWay];
        EXPECT_EQ(bench.LogLineWith("gave way"),
                  PeerName(giving) + " disconnected: gave way to " + fifthName +
                      ": no message for " + std::to_string(static_cast<int>(row.Quiet[givesWay])) +
                      " s");
        EXPECT_EQ(EndOf(giving), "reset") << "its next query fails at once";
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (i != givesWay) {
                EXPECT_EQ(Ask(clients[i], "*OPC?"), "1") << "client " << i << " lost its slot";
            }
        }
        EXPECT_EQ(Ask(fifth, "*OPC?"), "1") << "the fifth is served on";
    }
}

// A slot freed by a client that leaves goes to the next client at once, whoever idles.
TEST(ScpiSlots, ASlotFreedByAClientThatLeavesIsTakenByTheNext) {
    Bench bench(WithIdleLimit(600, 1));
    const int first = bench.Served();
    std::string refused;
    EXPECT_EQ(bench.Refused(refused), "reset");
    shutdown(first, SHUT_RDWR);
    EXPECT_NE(bench.LogLineWith(PeerName(first) + " disconnected"), "");
    const int next = bench.Client();
    EXPECT_EQ(Ask(next, "*IDN?").rfind("KORVAN,", 0), 0U);
}

// A client whose run of samples goes, or whose message waits for one, holds its slot until it has
// waited for the idle limit, and without one for ever; an idle client gives way before it,
// however much longer the run's client has waited. A watcher, answered last, dates the others.
TEST(ScpiSlots, ARunHoldsItsSlotForTheIdleLimitAndIdleClientsGiveWayFirst) {
    const struct {
        const char* Name;
        long IdleLimit;       // seconds; 0: none
        bool OwnerWaitsToo;   // the run's owner sends *WAI;*OPC? a second after the FETCh?
        bool ThirdIdles;      // an idle client, served 100 s after them, beside them
        double Later;         // seconds after that when the new client comes
        const char* GivesWay; // "owner", "fetcher", "idler"; "" when the new one is refused
        const char* Why;      // what the log says of it
    } cases[] = {
        {"the idle limit not reached", 600, false, false, 598, "", ""},
        {"the owner, quiet for the idle limit", 600, false, false, 599, "owner",
         "no message for 600 s while its run of samples goes (--idle-timeout)"},
        {"the FETCh? that waited the longest", 600, true, false, 600, "fetcher",
         "waited 601 s for a run of samples (--idle-timeout)"},
        {"no idle limit", 0, false, false, 1e6, "", ""},
        {"an idle client before the run's", 600, false, true, 500, "idler", "no message for 500 s"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        Bench bench(WithIdleLimit(row.IdleLimit, row.ThirdIdles ? 4 : 3));
        const int watcher = bench.Served();
        const int owner = bench.Client();
        EXPECT_EQ(Ask(owner, "SAMP:COUN 100000;TIM 3600;:INIT;:STAT:OPER:COND?"), "16");
        bench.Advance(1);
        const int fetcher = bench.Served();
        SendLine(fetcher, "FETC?");
        EXPECT_EQ(Ask(watcher, "DATA:POIN?"), "1");
        if (row.OwnerWaitsToo) {
            bench.Advance(1);
            SendLine(owner, "*WAI;*OPC?");
            EXPECT_EQ(Ask(watcher, "DATA:POIN?"), "1");
        }
        int idler = -1;
        if (row.ThirdIdles) {
            bench.Advance(100);
            idler = bench.Served();
        }
        // In two halves, the watcher answered after each, so that the idle limit never ends it.
        bench.Advance(row.Later / 2);
        EXPECT_EQ(Ask(watcher, "STAT:OPER:COND?"), "16");
        bench.Advance(row.Later - row.Later / 2);
        EXPECT_EQ(Ask(watcher, "STAT:OPER:COND?"), "16");

        if (*row.GivesWay == '\0') {
            std::string refused;
            EXPECT_EQ(bench.Refused(refused), "reset");
            EXPECT_NE(bench.LogLineWith(refused + " refused: "), "");
            EXPECT_FALSE(ReadableWithin(fetcher, 0)) << "the waiting FETCh? lost its slot";
            EXPECT_EQ(Ask(owner, "STAT:OPER:COND?"), "16") << "the run's owner lost its slot";
            continue;
        }
        const int next = bench.Client();
        const std::string nextName = PeerName(next);
        EXPECT_EQ(Ask(next, "*IDN?").rfind("KORVAN,KORVAN-12,", 0), 0U);
        const std::string giving = row.GivesWay;
        const int gone = giving == "owner" ? owner : giving == "fetcher" ? fetcher : idler;
        EXPECT_EQ(bench.LogLineWith("gave way"),
                  PeerName(gone) + " disconnected: gave way to " + nextName + ": " + row.Why);
        EXPECT_EQ(EndOf(gone), "reset");
        if (giving == "owner") {
            EXPECT_NE(ReadLineFrom(fetcher), "") << "the FETCh? of the run that ended waits on";
        } else {
            EXPECT_EQ(Ask(watcher, "STAT:OPER:COND?"), "16") << "the run ended";
        }
    }
}

// The idle limit closes a connection that says nothing for that long, with an orderly end and a
// line in the log; one that keeps talking stays, and so do one whose run goes and one whose
// message waits for a run, however long.
TEST(ScpiSlots, TheIdleLimitClosesASilentConnectionOnly) {
    Bench bench(WithIdleLimit(600));
    const int silent = bench.Served();
    const int owner = bench.Client();
    EXPECT_EQ(Ask(owner, "SAMP:COUN 100000;TIM 3600;:INIT;:STAT:OPER:COND?"), "16");
    const int waiting = bench.Served();
    SendLine(waiting, "*OPC?");
    const int talking = bench.Served();
    // Each step answered twice: the second answer comes from a round after the one that looked at
    // the limits on the new time.
    const auto talk = [&] {
        EXPECT_EQ(Ask(talking, "*IDN?").rfind("KORVAN,", 0), 0U);
        EXPECT_EQ(Ask(talking, "*IDN?").rfind("KORVAN,", 0), 0U);
    };
    for (const double step : {299.0, 300.0}) {
        bench.Advance(step);
        talk();
    }
    EXPECT_FALSE(ReadableWithin(silent, 0)) << "closed before the limit";
    bench.Advance(1);
    EXPECT_EQ(EndOf(silent), "closed");
    EXPECT_EQ(bench.LogLineWith(PeerName(silent) + " disconnected"),
              PeerName(silent) + " disconnected: idle for 600 s (--idle-timeout)");
    talk();
    for (int step = 0; step < 4; ++step) {
        bench.Advance(599);
        talk();
    }
    EXPECT_FALSE(ReadableWithin(waiting, 0)) << "a message waiting for a run was cut off";
    EXPECT_EQ(Ask(owner, "STAT:OPER:COND?"), "16") << "the run's owner was cut off";
}

// A message that waits for a run (FETCh?, *OPC?, *WAI) is answered in the round that ends the run,
// whatever ends it: nothing else wakes the loop here, so a later answer is none at all.
TEST(ScpiWaits, AWaitingMessageIsAnsweredAsSoonAsItsRunEnds) {
    const struct {
        const char* Name;
        const char* Message;
    } waits[] = {{"FETCh?", "FETC?"}, {"*OPC?", "*OPC?"}, {"*WAI", "*WAI;DATA:POIN?"}};
    enum class End { OwnerLeaves, Abort, LastSample, OwnerGivesWay };
    const struct {
        const char* Name;
        End How;
        long Readings; // what the run has read when it ends
    } ends[] = {
        {"its owner leaves", End::OwnerLeaves, 1},
        {"ABORt from another client", End::Abort, 1},
        {"its last sample", End::LastSample, 2},
        {"its owner gives way to a new client", End::OwnerGivesWay, 1},
    };
    for (const auto& wait : waits) {
        for (const auto& end : ends) {
            SCOPED_TRACE(std::string(wait.Name) + " when " + end.Name);
            // The owner gives way once it has waited 60 s; the other two are no idle ones then.
            TScpiLimits limits = WithIdleLimit(end.How == End::OwnerGivesWay ? 60 : 0, 3);
            limits.GiveWayAfter = std::chrono::seconds(100);
            Bench bench(limits);
            const int owner = bench.Client();
            EXPECT_EQ(Ask(owner, "SAMP:COUN 2;TIM 3600;:INIT;:STAT:OPER:COND?"), "16");
            bench.Advance(1);
            const int other = bench.Served();
            const int waiting = bench.Served();
            SendLine(waiting, wait.Message);
            EXPECT_EQ(Ask(other, "DATA:POIN?"), "1");
            EXPECT_FALSE(ReadableWithin(waiting, 0)) << "answered while the run goes";
            switch (end.How) {
            case End::OwnerLeaves:
                shutdown(owner, SHUT_RDWR);
                break;
            case End::Abort:
                SendLine(other, "ABOR");
                break;
            case End::LastSample:
                bench.Advance(3600);
                break;
            case End::OwnerGivesWay:
                bench.Advance(30);
                EXPECT_EQ(Ask(other, "DATA:POIN?"), "1");
                bench.Advance(32);
                EXPECT_EQ(Ask(other, "DATA:POIN?"), "1");
                bench.Client();
                break;
            }
            const std::string answer = ReadLineFrom(waiting);
            ASSERT_NE(answer, "") << "not answered";
            if (std::string(wait.Name) == "FETCh?") {
                EXPECT_EQ(std::count(answer.begin(), answer.end(), ',') + 1, end.Readings)
                    << answer;
            } else if (std::string(wait.Name) == "*OPC?") {
                EXPECT_EQ(answer, "1");
            } else {
                EXPECT_EQ(answer, std::to_string(end.Readings));
            }
        }
    }
}

} // namespace
