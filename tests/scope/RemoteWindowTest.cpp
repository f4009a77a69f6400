// The live view's window on korvan12-scpi (--connect), offscreen: what another client of the
// server chooses, the window shows.

#include "RemoteServer.h"
#include "RemoteSource.h"
#include "ScopeWindow.h"
#include "TestFiles.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace {

bool WaitInLoop(const std::function<bool()>& condition, double seconds = 10.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// The window on a server at port on loopback, with settings of its own in config; not yet shown.
std::unique_ptr<TScopeWindow> WindowOn(const std::string& port, const TemporaryFolder& config) {
    return std::make_unique<TScopeWindow>(
        std::make_unique<TRemoteSource>("127.0.0.1:" + port, TModuleSettings{}, 0.001),
        config.Path + "/korvan12-scope.ini");
}

// A test program's INP B and range: the window's Input and Range boxes follow, and its trace is
// of the samples input B gave; the view sends nothing back (the program's error queue stays
// empty, its settings stay).
TEST(ScopeRemoteWindow, ShowsTheInputAndRangeAnotherClientChose) {
    TServer server;
    ASSERT_FALSE(server.Port.empty());
    const TemporaryFolder config;
    const auto shown = WindowOn(server.Port, config);
    TScopeWindow& window = *shown;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(WaitInLoop([&] { return window.findChild<QComboBox*>("InputBox") != nullptr; }));
    auto* input = window.findChild<QComboBox*>("InputBox");
    auto* range = window.findChild<QComboBox*>("RangeBox");
    ASSERT_NE(range, nullptr);
    ASSERT_TRUE(WaitInLoop([&] { return window.SourceOf().Status().Taken > 20; }));
    EXPECT_EQ(input->currentIndex(), InputA);

    TProgramClient program(server.Port);
    ASSERT_TRUE(program.Connected());
    EXPECT_EQ(
        program.Query("ABOR;:INP B;:VOLT:RANG 1;:SOUR:VOLT:RANG 4;:SOUR:COUN 1536;:SYST:ERR?"),
        "0,\"No error\"");
    EXPECT_TRUE(WaitInLoop([&] { return input->currentIndex() == InputB; }));
    EXPECT_TRUE(WaitInLoop([&] { return range->currentIndex() == Range1V; }));
    auto* outputRange = window.findChild<QComboBox*>("OutputRangeBox");
    ASSERT_NE(outputRange, nullptr);
    EXPECT_TRUE(WaitInLoop([&] { return outputRange->currentIndex() == Range4V; }));
    EXPECT_TRUE(WaitInLoop([&] { return window.SourceOf().Status().OutputCount == 1536; }));
    auto* count = window.findChild<QLineEdit*>("OutputCountEdit");
    ASSERT_NE(count, nullptr);
    EXPECT_TRUE(WaitInLoop([&] { return count->text() == QStringLiteral("1536"); }));
    const long long taken = window.SourceOf().Status().Taken;
    ASSERT_TRUE(WaitInLoop([&] { return window.SourceOf().Status().Taken > taken + 20; }));
    EXPECT_EQ(program.Query("INP?;:VOLT:RANG?;:SOUR:VOLT:RANG?;:SOUR:COUN?;:SYST:ERR?"),
              "B;1.000000E+00;4.000000E+00;1536;0,\"No error\"");
    window.close();
}

// The window over a real server with the two channels given, as --connect --channels gives them.
std::unique_ptr<TScopeWindow> TwoChannelWindowOn(const std::string& port,
                                                 const TemporaryFolder& config) {
    auto source = std::make_unique<TRemoteSource>("127.0.0.1:" + port, TModuleSettings{}, 0.001);
    source->ShowChannels({{144, InputA, Range10V}, {144, InputB, Range10V}});
    return std::make_unique<TScopeWindow>(std::move(source), config.Path + "/korvan12-scope.ini");
}

// Every kept reading of each trace is of that trace's channel.
void ExpectEachTraceOfItsChannel(const TScopeWindow& window) {
    for (std::size_t trace = 0; trace < 2; ++trace) {
        const THistory& kept = window.KeptOf(trace);
        for (std::size_t i = 0; i < kept.Size(); ++i) {
            ASSERT_EQ(kept.At(i).Address, 144) << trace << ' ' << i;
            ASSERT_EQ(kept.At(i).Input, trace == 0 ? InputA : InputB) << trace << ' ' << i;
        }
    }
}

// Two channels and no other client: the view's own run scans both, so both traces fill, and the
// server's scan list and settings are as they were (the view sent none).
TEST(ScopeRemoteWindow, ScansItsTwoChannelsWhileNoOtherClientRuns) {
    TServer server;
    ASSERT_FALSE(server.Port.empty());
    const TemporaryFolder config;
    const auto shown = TwoChannelWindowOn(server.Port, config);
    TScopeWindow& window = *shown;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.TraceCount(), 2u);
    ASSERT_TRUE(WaitInLoop([&] { return window.KeptOf(0).Size() > 20; }));
    ASSERT_TRUE(WaitInLoop([&] { return window.KeptOf(1).Size() > 20; }));
    ExpectEachTraceOfItsChannel(window);
    TProgramClient program(server.Port);
    ASSERT_TRUE(program.Connected());
    EXPECT_EQ(program.Query("ROUT:SCAN?;:STAT:OPER:COND?;:SYST:ERR?"), "(@);0;0,\"No error\"");
    // The view's scan ends at the program's ABORt and gives the server's input back.
    EXPECT_EQ(program.Query("ABOR;:INP?;:VOLT:RANG?;:SYST:ERR?"), "A;1.000000E+01;0,\"No error\"");
    window.close();
}

// With channels, the view over a server sorts the readings of a test program's run by their
// channel: after its INP B, input B's at the range it chose, on input B's trace only, and the view
// still sends no setting.
TEST(ScopeRemoteWindow, SortsTheServersReadingsIntoTheirChannelsTraces) {
    TServer server;
    ASSERT_FALSE(server.Port.empty());
    const TemporaryFolder config;
    const auto shown = TwoChannelWindowOn(server.Port, config);
    TScopeWindow& window = *shown;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.TraceCount(), 2u);
    ASSERT_TRUE(WaitInLoop([&] { return window.KeptOf(0).Size() > 20; }));
    ASSERT_TRUE(WaitInLoop([&] { return window.findChild<QComboBox*>("RangeBox") != nullptr; }));
    // The server holds the ranges: the box shows them and sets none.
    EXPECT_FALSE(window.findChild<QComboBox*>("RangeBox")->isEnabled());

    TProgramClient program(server.Port);
    ASSERT_TRUE(program.Connected());
    EXPECT_EQ(
        program.Query("ABOR;:INP B;:VOLT:RANG 4;:SAMP:COUN 100000;TIM 0.001;:INIT;:SYST:ERR?"),
        "0,\"No error\"");
    // The program's readings come after every one of the view's run: once one is on the trace,
    // input A's trace takes no more while the program's run goes.
    ASSERT_TRUE(WaitInLoop(
        [&] { return window.KeptOf(1).Size() > 0 && window.KeptOf(1).Newest().Range == Range4V; }));
    const std::size_t inputA = window.KeptOf(0).Size();
    const std::size_t inputB = window.KeptOf(1).Size();
    ASSERT_TRUE(WaitInLoop([&] { return window.KeptOf(1).Size() > inputB + 20; }));
    EXPECT_EQ(window.KeptOf(0).Size(), inputA);
    ExpectEachTraceOfItsChannel(window);
    EXPECT_TRUE(WaitInLoop([&] { return window.ChannelOf(1).Range == Range4V; }));
    EXPECT_EQ(window.ChannelOf(0).Range, Range10V);
    EXPECT_EQ(program.Query("ABOR;:INP?;:VOLT:RANG?;:ROUT:SCAN?;:SYST:ERR?"),
              "B;4.000000E+00;(@);0,\"No error\"");
    window.close();
}

// A server on loopback that answers the view's first query with a text a server could use to
// make the status line lie (control characters and a right-to-left override), or (trickle) with
// an answer that never ends, a byte at a time.
class TLyingServer {
public:
    explicit TLyingServer(bool trickle = false) {
        Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(Listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(Listener, 4) != 0 ||
            getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        Port = std::to_string(ntohs(address.sin_port));
        Thread = std::thread([this, trickle] {
            while (!Stopping) {
                const int client = accept(Listener, nullptr, nullptr);
                if (client < 0)
                    return;
                char buffer[4096];
                if (trickle && recv(client, buffer, sizeof buffer, 0) > 0) {
                    Trickling = true;
                    while (!Stopping && send(client, "L", 1, MSG_NOSIGNAL) == 1)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                } else if (recv(client, buffer, sizeof buffer, 0) > 0) {
                    const std::string lie = "LPT1\x1b[2J\xe2\x80\xae"
                                            "evil;144;A;10;10\n";
                    send(client, lie.data(), lie.size(), MSG_NOSIGNAL);
                }
                close(client);
            }
        });
    }
    ~TLyingServer() {
        Stopping = true;
        shutdown(Listener, SHUT_RDWR);
        close(Listener);
        if (Thread.joinable())
            Thread.join();
    }
    TLyingServer(const TLyingServer&) = delete;
    TLyingServer& operator=(const TLyingServer&) = delete;

    std::string Port;
    std::atomic<bool> Trickling{false};

private:
    int Listener = -1;
    std::atomic<bool> Stopping{false};
    std::thread Thread;
};

// The status line says what the view refused, with what could hide or turn text written out.
TEST(ScopeRemoteWindow, ShowsARefusedAnswerEscaped) {
    TLyingServer server;
    ASSERT_FALSE(server.Port.empty());
    const TemporaryFolder config;
    const auto shown = WindowOn(server.Port, config);
    TScopeWindow& window = *shown;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QLabel* hold = window.findChild<QLabel*>("HoldLabel");
    ASSERT_NE(hold, nullptr);
    ASSERT_TRUE(WaitInLoop([&] { return hold->text().contains(QStringLiteral("answered")); }))
        << hold->text().toStdString();
    const QString text = hold->text();
    EXPECT_TRUE(text.contains(QStringLiteral("LPT1\\x1B[2J\\u202Eevil"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QChar(0x202e))) << text.toStdString();
    EXPECT_FALSE(text.contains(QChar(0x1b))) << text.toStdString();
    window.close();
}

// While the source waits for an answer that trickles in, the window takes its keys: the source
// thread never holds it. The answer is cut off in its time all the same.
TEST(ScopeRemoteWindow, AnswersKeysWhileAServerTricklesAnAnswer) {
    TLyingServer server(true);
    ASSERT_FALSE(server.Port.empty());
    const TemporaryFolder config;
    const auto shown = WindowOn(server.Port, config);
    TScopeWindow& window = *shown;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(WaitInLoop([&] { return window.findChild<QComboBox*>("SpanBox") != nullptr; }));
    auto* span = window.findChild<QComboBox*>("SpanBox");
    ASSERT_TRUE(WaitInLoop([&] { return server.Trickling.load(); }));
    const int before = span->currentIndex();
    QTest::keyClick(&window, Qt::Key_Minus);
    EXPECT_TRUE(WaitInLoop([&] { return span->currentIndex() != before; }, 2.0));
    EXPECT_TRUE(window.SourceOf().Status().Problem.empty()) << "the answer was still coming";
    QLabel* hold = window.findChild<QLabel*>("HoldLabel");
    EXPECT_TRUE(WaitInLoop([&] {
        return hold->text().contains(QStringLiteral("did not end its answer in time"));
    })) << hold->text().toStdString();
    window.close();
}

} // namespace
