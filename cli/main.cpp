// korvan12-cli: the tester's operations from the command line, on the PC's printer ports or, with
// --sim, on the simulated module.
#include "Cli.h"
#include "ExecutablePath.h"
#include "MainWiring.h"
#include "StandardStreams.h"

#include <iostream>

int main(int argc, char** argv) {
    const bool outputClosed = HoldStandardStreams();
    // Ctrl-C and a plain kill end a sampling run after its current sample, with the port released;
    // a line being written when one comes is written whole first, however long the reader takes.
    const TStandardStreams streams;
    TCliEnvironment environment;
    static_cast<platform::RunControl&>(environment) = CatchStopSignals();

    TProgramBackends backends("korvan12-cli");
    environment.Backend = [&](const TModuleOptions& module) -> platform::PortBackend& {
        return backends.For(module);
    };
    environment.ExecutablePath = platform::ExecutablePath();
    environment.Out = &std::cout;
    if (outputClosed)
        std::cout.setstate(std::ios::badbit);
    environment.OutError = [&streams, outputClosed] {
        return outputClosed ? EBADF : streams.OutputError();
    };
    environment.Err = &std::cerr;
    environment.ErrIsTerminal = isatty(STDERR_FILENO) == 1;
    environment.OutIsTerminal = isatty(STDOUT_FILENO) == 1;

    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return RunCli(arguments, environment);
}
