#include "MainWiring.h"

#include "LinuxPort.h"
#include "SimulatedPort.h"

#include <csignal>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t StopRequested = 0;
int WakeFd = -1;

extern "C" void RequestStop(int /*signal*/) {
    StopRequested = 1;
    if (WakeFd >= 0) {
        const char byte = 1;
        // A full pipe already wakes the loop.
        [[maybe_unused]] const ssize_t ignored = write(WakeFd, &byte, 1);
    }
}

} // namespace

TProgramBackends::TProgramBackends(std::string programName) : ProgramName(std::move(programName)) {}

TProgramBackends::~TProgramBackends() = default;

platform::PortBackend& TProgramBackends::For(const TModuleOptions& options) {
    if (options.Simulated) {
        if (!Simulated)
            Simulated = platform::MakeSimulatedBench(options.SimulatedModules);
        return *Simulated;
    }
    if (!Pc) {
        Pc = std::make_unique<platform::LinuxPort>();
        Pc->SetProgramName(ProgramName);
    }
    return *Pc;
}

platform::RunControl CatchStopSignals(int wakeFd) {
    WakeFd = wakeFd;
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    platform::RunControl control;
    control.Clock = platform::SteadySeconds;
    control.Sleep = [](double seconds) { platform::SleepSlice(seconds, StopRequested); };
    control.StopRequested = &StopRequested;
    return control;
}
