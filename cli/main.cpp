// korvan12-cli: the tester's operations from the command line, on the PC's printer ports or, with
// --sim, on the simulated module.
#include "Cli.h"
#include "ExecutablePath.h"
#include "MainWiring.h"
#include "StandardStreams.h"

#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace {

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
