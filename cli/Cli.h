#pragma once

// The command-line tester as a library: every command of korvan12-cli, run in process with the
// port backend, the streams, the clock and the stop flag handed in, so that tests can drive it on a
// recorded bus.

#include "PortBackend.h"
#include "PortDiagnosis.h"
#include "Tester.h"

#include <csignal>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

struct TCliEnvironment {
    // The backend for a run: the simulated port when simulated is true, else the PC's printer
    // ports. Called once per run that touches the bus, before its first access.
    std::function<platform::PortBackend&(bool simulated)> Backend;
    // The settings file korvan12.ini is read (never written) in this path's folder.
    std::string ExecutablePath;
    std::ostream* Out = nullptr; // results
    std::ostream* Err = nullptr; // errors, warnings and the progress line
    // The progress line is shown only on a terminal, and not where the results go to the same
    // terminal: the rows themselves show the progress there, and the two would mix on one line.
    bool ErrIsTerminal = false;
    bool OutIsTerminal = false;
    // Seconds on a steady clock, and a wait that may end early once a stop is requested.
    std::function<double()> Clock;
    std::function<void(double seconds)> Sleep;
    // Set from a signal handler (Ctrl-C): a sampling run ends after the sample it is taking.
    const volatile std::sig_atomic_t* StopRequested = nullptr;
    // What stands between this user and the printer ports, for doctor.
    std::function<platform::PortDiagnosis(platform::LinuxPort::Lpt chosen)> Diagnose;
};

// Exit statuses.
constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1; // no module, a failed check, an output that could not be written
constexpr int ExitUsage = 2;   // the command line is wrong

// Runs one command line (without the program name) and returns the exit status.
int RunCli(const std::vector<std::string>& arguments, TCliEnvironment& environment);

// Which module a run addresses, from the command line's module options.
struct TModuleChoice {
    bool Simulated = false;
    std::optional<std::string> PortName;    // "LPT1" or "LPT2", already checked
    std::optional<std::string> AddressText; // already checked: 0 to 255
};

// Points the tester at the port and module address of a run: the stored settings (read, never
// written) as the window starts with them, then what the command line says. Anything to warn of
// goes to err. Shared by every program that takes korvan12-cli's module options.
void ChooseModule(TTester& tester, const TModuleChoice& choice, std::ostream& err);
