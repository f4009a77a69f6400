#include "RemoteSource.h"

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

// korvan12-scpi on the simulated module, on a loopback port: a free one, or the one given.
class TServer {
public:
    explicit TServer(const std::string& listen = "127.0.0.1:0") {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return;
        Pid = fork();
        if (Pid == 0) {
            dup2(pipeFds[1], STDERR_FILENO);
            close(pipeFds[0]);
            close(pipeFds[1]);
            execl(KORVAN_SCPI_PROGRAM, KORVAN_SCPI_PROGRAM, "--sim", "--listen", listen.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeFds[1]);
        Err = fdopen(pipeFds[0], "r");
        char line[512];
        while (Err != nullptr && std::fgets(line, sizeof line, Err) != nullptr) {
            std::smatch match;
            const std::string text = line;
            if (std::regex_search(text, match, std::regex("listening on .*:(\\d+)")))
                Port = match[1];
            if (text.find("serving") != std::string::npos)
                break;
        }
    }
    ~TServer() { Stop(); }
    TServer(const TServer&) = delete;
    TServer& operator=(const TServer&) = delete;

    void Stop() {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
            Pid = -1;
        }
        if (Err != nullptr)
            std::fclose(Err);
        Err = nullptr;
    }

    std::string Port;

private:
    pid_t Pid = -1;
    FILE* Err = nullptr;
};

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
    const std::uint8_t control = ControlWithInput(ControlWithAdcRange(0, Range10V), InputB);
    TScopeCommand output{TScopeCommand::TKind::OutputCount};
    output.Count = 3000;

    TRemoteSource remote("127.0.0.1:" + server.Port, control, 0.001, 100);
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
    TLocalSource local(tester, control, 0.001);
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
    TRemoteSource remote("127.0.0.1:" + port, 0, 0.002);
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

} // namespace
