// korvan12-scpi: the module as a SCPI instrument on the network, on the PC's printer ports or, with
// --sim, on the simulated module.
#include "ExecutablePath.h"
#include "MainWiring.h"
#include "ScpiProgram.h"

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

int main(int argc, char** argv) {
    int wake[2] = {-1, -1};
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::cerr << "korvan12-scpi: cannot make a pipe\n";
        return 1;
    }
    TScpiProgramEnvironment environment;
    // A stop request wakes the server's poll loop through the pipe.
    static_cast<platform::RunControl&>(environment.Instrument) = CatchStopSignals(wake[1]);
    environment.WakeFd = wake[0];
    signal(SIGPIPE, SIG_IGN);

    TProgramBackends backends("korvan12-scpi");
    environment.Backend = [&](const TModuleOptions& module) -> platform::PortBackend& {
        return backends.For(module);
    };
    environment.ExecutablePath = platform::ExecutablePath();
    environment.Out = &std::cout;
    environment.Err = &std::cerr;

    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return RunScpiProgram(arguments, environment);
}
