// korvan12-scpi: the module as a SCPI instrument on the network, on the PC's printer ports or, with
// --sim, on the simulated module.
#include "Clock.h"
#include "ExecutablePath.h"
#include "LinuxPort.h"
#include "ScpiProgram.h"
#include "SimulatedPort.h"

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace {

// The handler writes this flag while the main flow reads it, which is what volatile sig_atomic_t
// allows.
volatile std::sig_atomic_t StopRequested = 0;
int WakeWrite = -1;

extern "C" void RequestStop(int /*signal*/) {
    StopRequested = 1;
    const char byte = 1;
    // A full pipe already wakes the loop.
    [[maybe_unused]] const ssize_t ignored = write(WakeWrite, &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
    int wake[2] = {-1, -1};
    // O_NONBLOCK makes the handler's write fail at once on a full pipe instead of hanging the
    // program inside a signal.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::cerr << "korvan12-scpi: cannot make a pipe\n";
        return 1;
    }
    // Set before the handlers are installed, so RequestStop has a real descriptor from its first
    // run.
    WakeWrite = wake[1];
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // With SIGPIPE ignored, writing to a connection the client has closed returns EPIPE instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);

    // Both owners stand in main because Backend returns a plain reference: the port it makes must
    // live until RunScpiProgram returns.
    std::unique_ptr<platform::SimulatedPort> simulated;
    std::unique_ptr<platform::LinuxPort> linux;
    TScpiProgramEnvironment environment;
    environment.Backend = [&](bool simulate) -> platform::PortBackend& {
        if (simulate) {
            simulated = std::make_unique<platform::SimulatedPort>();
            simulated->AddModule(platform::SimulatedPort::Port::Lpt1, 144);
            simulated->SetRecording(false);
            return *simulated;
        }
        linux = std::make_unique<platform::LinuxPort>();
        linux->SetProgramName("korvan12-scpi");
        return *linux;
    };
    environment.PortStatus =
        [&](platform::Lpt port) -> std::optional<platform::LinuxPort::PortStatus> {
        // Null while no real port has been made, as with the simulated module, so there is no
        // status to give.
        if (!linux)
            return std::nullopt;
        return linux->Status(port);
    };
    environment.ExecutablePath = platform::ExecutablePath();
    environment.Out = &std::cout;
    environment.Err = &std::cerr;
    environment.Instrument.Clock = platform::SteadySeconds;
    environment.Instrument.Sleep = [](double seconds) {
        platform::SleepSlice(seconds, StopRequested);
    };
    environment.Instrument.StopRequested = &StopRequested;
    environment.WakeFd = wake[0];

    // With argc 0 both ends are argv and the list is empty; otherwise the program name is skipped.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return RunScpiProgram(arguments, environment);
}
