#include "RemoteSource.h"

#include "RemoteServer.h"
#include "SimulatedPort.h"
#include "Source.h"
#include "TestFiles.h"
#include "Tester.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using TState = TSourceStatus::TState;

bool WaitFor(const std::function<bool()>& condition, double seconds = 10.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Drains the source into samples until there are at least count of them.
bool Collect(TScopeSource& source, std::vector<TScopeSample>& samples, std::size_t count) {
    return WaitFor([&] {
        source.Drain(samples);
        return samples.size() >= count;
    });
}

// The same view on the same module, once from the server and once from the port in this
// process: input B wired to the output at count 3000 reads the same, sample for sample, and the
// trace goes on over the server's run boundaries (runs of 100 samples here), its times never
// going back.
TEST(ScopeRemoteSource, GivesTheSameTraceAsTheLocalPort) {
    TServer server;
    ASSERT_FALSE(server.Port.empty());
    const TModuleSettings settings{InputB, Range10V, Range10V};
    TScopeCommand output{TScopeCommand::TKind::OutputCount};
    output.Count = 3000;

    TRemoteSource remote("127.0.0.1:" + server.Port, settings, 0.001, 100);
    remote.Start(true);
    // The view sends the server only what its user changes: here the input and the output.
    remote.Send({TScopeCommand::TKind::Input, InputB});
    remote.Send(output);
    ASSERT_TRUE(WaitFor([&] { return remote.Status().OutputCount == 3000; }));
    std::vector<TScopeSample> before;
    ASSERT_TRUE(Collect(remote, before, 1)); // until the output took effect
    std::vector<TScopeSample> far;
    ASSERT_TRUE(Collect(remote, far, 350));
    EXPECT_NEAR(remote.Status().OutputVolts, -4.64576, 1e-9);
    EXPECT_EQ(remote.Status().Where,
              "LPT1 address 144 from korvan12-scpi at 127.0.0.1:" + server.Port);
    remote.Shutdown();

    platform::SimulatedPort sim;
    sim.AddModule(platform::Lpt::Lpt1, DefaultModuleAddress);
    sim.SetRecording(false);
    const TemporaryFolder folder;
    TTester tester(sim, folder.Path + "/korvan12-scope");
    tester.Choose({platform::Lpt::Lpt1, DefaultModuleAddress, {}});
    TLocalSource local(tester, settings, 0.001);
    local.Start(true);
    local.Send(output);
    ASSERT_TRUE(WaitFor([&] { return local.Status().OutputCount == 3000; }));
    std::vector<TScopeSample> skipped;
    ASSERT_TRUE(Collect(local, skipped, 1));
    std::vector<TScopeSample> near;
    ASSERT_TRUE(Collect(local, near, 350));
    local.Shutdown();

    // The last samples of each, where both read the output step's level.
    const TScopeSample& l = near.back();
    for (std::size_t i = far.size() - 300; i < far.size(); ++i) {
        SCOPED_TRACE(i);
        const TInputReading& r = far[i].Reading;
        ASSERT_EQ(r.Volts, l.Reading.Volts);
        ASSERT_EQ(r.Count, l.Reading.Count);
        ASSERT_EQ(r.Positive, l.Reading.Positive);
        ASSERT_EQ(r.Overrange, l.Reading.Overrange);
        ASSERT_EQ(r.IdByte, ModuleIdByte);
        // The server takes the samples due within one of its rounds at one reading of its clock.
        if (i > far.size() - 300) {
            ASSERT_GE(far[i].Seconds, far[i - 1].Seconds);
        }
    }
    // Over at least four runs of 100.
    EXPECT_GE(remote.Status().Taken, 350);
}

// A server that goes away stops the trace with the reason; it goes on when the server is back,
// after a gap.
TEST(ScopeRemoteSource, AVanishedServerStopsTheTraceUntilItComesBack) {
    auto server = std::make_unique<TServer>();
    const std::string port = server->Port;
    ASSERT_FALSE(port.empty());
    TRemoteSource remote("127.0.0.1:" + port, TModuleSettings{}, 0.002);
    remote.Start(true);
    std::vector<TScopeSample> samples;
    ASSERT_TRUE(Collect(remote, samples, 20));
    server->Stop();
    ASSERT_TRUE(WaitFor([&] { return remote.Status().State == TState::Unavailable; }));
    const std::string problem = remote.Status().Problem;
    EXPECT_TRUE(problem == "korvan12-scpi closed the connection" ||
                problem ==
                    "cannot reach korvan12-scpi at 127.0.0.1:" + port + ": Connection refused")
        << problem;
    remote.Drain(samples);
    const std::size_t kept = samples.size();
    server = std::make_unique<TServer>("127.0.0.1:" + port);
    ASSERT_EQ(server->Port, port);
    ASSERT_TRUE(WaitFor([&] { return remote.Status().State == TState::Running; }));
    ASSERT_TRUE(Collect(remote, samples, kept + 20));
    EXPECT_TRUE(samples[kept].GapBefore);
    EXPECT_GE(remote.Status().Gaps, 1);
    // Refused by the server in its own words.
    TScopeCommand volts{TScopeCommand::TKind::OutputVolts};
    volts.Value = 12.0;
    remote.Send(volts);
    ASSERT_TRUE(WaitFor([&] { return !remote.Status().Refusal.empty(); }));
    EXPECT_EQ(remote.Status().Refusal.rfind("korvan12-scpi: -222,", 0), 0u)
        << remote.Status().Refusal;
}

// Splits "1.0,2.0" into numbers.
std::vector<double> Values(const std::string& text) {
    std::vector<double> values;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        values.push_back(std::stod(text.substr(start, comma - start)));
        start = comma + 1;
    }
    return values;
}

// A test program beside the view: its settings are taken, its run gives it every reading, and
// the view shows what the module measured meanwhile, on the input and range the program chose,
// each sample naming them.
TEST(ScopeRemoteSource, FollowsATestProgramsRunAndSettingsWithoutTakingThem) {
    TServer server;
    ASSERT_FALSE(server.Port.empty());
    TRemoteSource remote("127.0.0.1:" + server.Port, TModuleSettings{}, 0.001);
    remote.Start(true);
    std::vector<TScopeSample> samples;
    ASSERT_TRUE(Collect(remote, samples, 20)); // its own run, where none went
    EXPECT_EQ(samples.back().Input, InputA);

    TProgramClient program(server.Port);
    ASSERT_TRUE(program.Connected());
    EXPECT_EQ(program.Query("SOUR:VOLT:RANG 10;:SOUR:VOLT 2.5;:INP B;:VOLT:RANG 4;:SYST:ERR?"),
              "0,\"No error\"");
    ASSERT_TRUE(WaitFor([&] {
        const TSourceStatus status = remote.Status();
        return status.Input == InputB && status.Range == Range4V;
    }));
    EXPECT_TRUE(program.Send("ABOR;:SAMP:COUN 500;TIM 0.001;:INIT"));
    // The view's user stops the trace and asks another range meanwhile: the program's run keeps
    // its own, and the view says so and goes on showing the range measured.
    ASSERT_TRUE(WaitFor([&] { return program.Query("STAT:OPER:COND?") == "16"; }));
    remote.Send({TScopeCommand::TKind::Stop});
    TScopeCommand range{TScopeCommand::TKind::Range};
    range.Range = Range10V;
    remote.Send(range);
    TSourceStatus refused;
    ASSERT_TRUE(WaitFor([&] {
        refused = remote.Status();
        return !refused.Refusal.empty();
    }));
    EXPECT_EQ(refused.Refusal.rfind("korvan12-scpi: -221,", 0), 0u) << refused.Refusal;
    EXPECT_EQ(refused.Range, Range4V);
    ASSERT_TRUE(remote.WaitIdle(5));
    EXPECT_EQ(remote.Status().Range, Range4V);
    remote.Send({TScopeCommand::TKind::Run});
    EXPECT_EQ(program.Query("*OPC?"), "1");
    const auto fetched = program.Query("FETC?");
    ASSERT_TRUE(fetched);
    const std::vector<double> readings = Values(*fetched);
    ASSERT_EQ(readings.size(), 500u);
    EXPECT_EQ(program.Query("SYST:ERR?"), "0,\"No error\"");

    // The view's samples of the program's run read what the program's readings read.
    const std::size_t before = samples.size();
    ASSERT_TRUE(Collect(remote, samples, before + 100));
    remote.Shutdown();
    std::size_t onB = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_GE(samples[i].Seconds, samples[i - 1].Seconds);
        ASSERT_EQ(samples[i].Address, DefaultModuleAddress);
        if (samples[i].Input == InputB && samples[i].Range == Range4V) {
            ++onB;
            ASSERT_EQ(samples[i].Reading.Volts, readings.front());
        }
    }
    EXPECT_GE(onB, 100u);
    EXPECT_NEAR(readings.front(), 2.5, 0.005);
}

// Two views on one server both trace; neither one's stop ends the other's trace, nor a test
// program's run.
TEST(ScopeRemoteSource, TwoViewsBothTraceAndNeitherEndsAnothersRun) {
    TServer server;
    ASSERT_FALSE(server.Port.empty());
    TRemoteSource first("127.0.0.1:" + server.Port, TModuleSettings{}, 0.001);
    TRemoteSource second("127.0.0.1:" + server.Port, TModuleSettings{}, 0.001);
    first.Start(true);
    second.Start(true);
    std::vector<TScopeSample> a;
    std::vector<TScopeSample> b;
    ASSERT_TRUE(Collect(first, a, 50));
    ASSERT_TRUE(Collect(second, b, 50));
    first.Send({TScopeCommand::TKind::Stop});
    ASSERT_TRUE(WaitFor([&] { return first.Status().State == TState::Stopped; }));
    ASSERT_TRUE(Collect(second, b, b.size() + 50));

    TProgramClient program(server.Port);
    ASSERT_TRUE(program.Connected());
    EXPECT_TRUE(program.Send("ABOR;:SAMP:COUN 300;TIM 0.002;:INIT"));
    ASSERT_TRUE(Collect(second, b, b.size() + 20));
    second.Send({TScopeCommand::TKind::Stop});
    first.Send({TScopeCommand::TKind::Run});
    ASSERT_TRUE(Collect(first, a, a.size() + 20));
    first.Send({TScopeCommand::TKind::Stop});
    ASSERT_TRUE(WaitFor([&] { return second.Status().State == TState::Stopped; }));
    EXPECT_EQ(program.Query("*OPC?"), "1");
    const auto fetched = program.Query("FETC?");
    ASSERT_TRUE(fetched);
    EXPECT_EQ(Values(*fetched).size(), 300u);
    EXPECT_EQ(program.Query("SYST:ERR?"), "0,\"No error\"");
}

// What a server says is shown on one line of bounded length, with nothing hidden or turned.
TEST(ScopeServerText, EscapesWhatCouldHideOrTurnTextAndCutsIt) {
    const struct {
        std::string Text;
        std::size_t Most;
        std::string Shown;
    } cases[] = {
        {"-221,\"Settings conflict\"", 160, "-221,\"Settings conflict\""},
        {"line\nfeed\rtab\tesc\x1b[2J", 160, "line\\x0Afeed\\x0Dtab\\x09esc\\x1B[2J"},
        {"\xe2\x80\xae"
         "evil\xe2\x80\xac",
         160, "\\u202Eevil\\u202C"},
        {"\xe2\x81\xa6isolate\xe2\x81\xa9 \xef\xbb\xbf \xe2\x80\x8b", 160,
         "\\u2066isolate\\u2069 \\uFEFF \\u200B"},
        {"\xc2\x85next line \x7f del", 160, "\\u0085next line \\x7F del"},
        {"back\\slash", 160, "back\\\\slash"},
        {"bad \xff\xc3 utf-8 \xed\xa0\x80", 160, "bad \\xFF\\xC3 utf-8 \\xED\\xA0\\x80"},
        {"1,5 \xc2\xb5V, 25 \xc2\xb0"
         "C",
         160,
         "1,5 \xc2\xb5V, 25 \xc2\xb0"
         "C"},
        {"abcdef", 4, "abcd\xe2\x80\xa6"},
        {"ab\xe2\x80\xae"
         "cdef",
         3, "ab\\u202E\xe2\x80\xa6"},
        {"abcd", 4, "abcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(PrintableServerText(c.Text, c.Most), c.Shown);
    }
    const std::string huge(10 * 1024 * 1024, 'x');
    EXPECT_EQ(PrintableServerText(huge).size(), 160u + 3u);
}

} // namespace
