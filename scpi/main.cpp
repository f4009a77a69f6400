// korvan12-scpi: the module as a SCPI instrument on the network, on the PC's printer ports or, with
// --sim, on the simulated module.
#include "ExecutablePath.h"
#include "MainWiring.h"
#include "ScpiProgram.h"

#include <iostream>
#include <optional>

int main(int argc, char** argv) {
    const std::optional<TStopWake> stopWake = CatchStopSignalsWithWake();
    if (!stopWake) {
        std::cerr << "korvan12-scpi: cannot make a pipe\n";
        return 1;
    }
    TScpiProgramEnvironment environment;
    // A stop request wakes the server's poll loop through the pipe.
    static_cast<platform::RunControl&>(environment.Instrument) = stopWake->Control;
    environment.WakeFd = stopWake->WakeFd;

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
