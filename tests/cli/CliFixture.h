#pragma once

#include "BusTrace.h"
#include "Cli.h"
#include "SimulatedPort.h"
#include "TestFiles.h"

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// The command-line tester run in process on a recorded simulated port with one module at LPT1,
// address 144, in a temporary folder that stands for the program's. Time is the fixture's own:
// every wait moves it on, so runs of many seconds take none.
class CliFixture : public testing::Test {
protected:
    struct TResult {
        int Status;
        std::string Out;
        std::string Err;
    };

    CliFixture() {
        Port.AddModule(platform::SimulatedPort::Port::Lpt1, 144);
        Environment.Backend = [this](const TModuleOptions&) -> platform::PortBackend& {
            return *Backend;
        };
        Environment.ExecutablePath = Folder + "/korvan12-cli";
        Environment.Out = &Out;
        Environment.Err = &Err;
        Environment.Clock = [this] { return Seconds; };
        Environment.Sleep = [this](double seconds) {
            Seconds += seconds;
            if (OnSleep)
                OnSleep();
        };
        Environment.StopRequested = &Stop;
    }

    TResult Run(const std::vector<std::string>& arguments) {
        Out.str("");
        Err.str("");
        const int status = RunCli(arguments, Environment);
        return {status, Out.str(), Err.str()};
    }

    std::string SettingsPath() const { return Folder + "/korvan12.ini"; }

    TemporaryFolder Temporary;
    std::string Folder = Temporary.Path;
    double Seconds = 0.0;
    platform::SimulatedPort Port{[this] { return Seconds; }};
    platform::PortBackend* Backend = &Port;
    std::ostringstream Out;
    std::ostringstream Err;
    volatile std::sig_atomic_t Stop = 0;
    std::function<void()> OnSleep;
    TCliEnvironment Environment;
};

// The lines of a text, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
