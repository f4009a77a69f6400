// korvan12-cli: the tester's operations from the command line, on the PC's printer ports or, with
// --sim, on the simulated module.
#include "Cli.h"
#include "Clock.h"
#include "ExecutablePath.h"
#include "LinuxPort.h"
#include "PortDiagnosis.h"
#include "SimulatedPort.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t StopRequested = 0;

extern "C" void RequestStop(int /*signal*/) {
    StopRequested = 1;
}

// Ctrl-C and a plain kill end a sampling run after its current sample, with the port released. No
// SA_RESTART: a wait in progress ends at once.
void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A standard stream closed at start would hand its number to the next file opened (a printer
// port's device, say), and the results would go there. Each closed one gets /dev/null in its place;
// true when standard output was closed, so that the results are reported as not written.
bool HoldStandardStreams() {
    bool outputClosed = false;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        outputClosed = outputClosed || fd == STDOUT_FILENO;
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    return outputClosed;
}

} // namespace

int main(int argc, char** argv) {
    const bool outputClosed = HoldStandardStreams();
    CatchStopSignals();

    std::unique_ptr<platform::SimulatedPort> simulated;
    std::unique_ptr<platform::LinuxPort> linux;
    TCliEnvironment environment;
    environment.Backend = [&](bool simulate) -> platform::PortBackend& {
        if (simulate) {
            if (!simulated) {
                simulated = std::make_unique<platform::SimulatedPort>();
                simulated->AddModule(platform::SimulatedPort::Port::Lpt1, 144);
                simulated->SetRecording(false);
            }
            return *simulated;
        }
        if (!linux) {
            linux = std::make_unique<platform::LinuxPort>();
            linux->SetProgramName("korvan12-cli");
        }
        return *linux;
    };
    environment.ExecutablePath = platform::ExecutablePath();
    environment.Out = &std::cout;
    if (outputClosed) {
        std::cout.setstate(std::ios::badbit);
        environment.OutError = [] { return EBADF; };
    }
    environment.Err = &std::cerr;
    environment.ErrIsTerminal = isatty(STDERR_FILENO) == 1;
    environment.OutIsTerminal = isatty(STDOUT_FILENO) == 1;
    environment.Clock = platform::SteadySeconds;
    environment.Sleep = [](double seconds) { platform::SleepSlice(seconds, StopRequested); };
    environment.StopRequested = &StopRequested;
    environment.PortStatus =
        [&](platform::LinuxPort::Lpt port) -> std::optional<platform::LinuxPort::PortStatus> {
        if (!linux)
            return std::nullopt;
        return linux->Status(port);
    };
    environment.Diagnose = [](platform::LinuxPort::Lpt chosen) {
        return platform::DiagnosePorts(platform::RealLinuxSystemCalls(),
                                       platform::DiagnosisSources{},
                                       platform::UserIdentity::OfThisProcess(), chosen);
    };

    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return RunCli(arguments, environment);
}
