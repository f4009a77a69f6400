#pragma once

// The command-line tester as a library: every command of korvan12-cli, run in process with the
// port backend, the streams, the clock and the stop flag handed in, so that tests can drive it on a
// recorded bus.

#include "Clock.h"
#include "ModuleOptions.h"
#include "PortBackend.h"
#include "Tester.h"

#include <ctime>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// The run control (the clock, the wait and the stop flag) paces a sampling run: a stop ends it
// after the sample it is taking, and cuts a wait short.
struct TCliEnvironment : platform::RunControl {
    // The backend for a run: the simulated bench when the module options ask for it (with the
    // modules they list), else the PC's printer ports. Called once per run that touches the bus,
    // before its first access.
    std::function<platform::PortBackend&(const TModuleOptions& module)> Backend;
    // The settings file korvan12.ini is read (never written) in this path's folder.
    std::string ExecutablePath;
    std::ostream* Out = nullptr; // results
    std::ostream* Err = nullptr; // errors, warnings and the progress line
    // The progress line is shown only on a terminal, and not where the results go to the same
    // terminal: the rows themselves show the progress there, and the two would mix on one line.
    bool ErrIsTerminal = false;
    bool OutIsTerminal = false;
    // The date and time, for a picture's title; unset: the system's.
    std::function<std::time_t()> WallClock;
    // Why standard output could not be written (an errno), once its stream has failed; empty: the
    // errno left by the failed write.
    std::function<int()> OutError;
};

// Exit statuses.
constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1; // no module, a failed check, an output that could not be written
constexpr int ExitUsage = 2;   // the command line is wrong

// Runs one command line (without the program name) and returns the exit status.
int RunCli(const std::vector<std::string>& arguments, TCliEnvironment& environment);
