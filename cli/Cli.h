#pragma once

// The command-line tester as a library: every command of korvan12-cli, run in process with the
// port backend, the streams, the clock and the stop flag handed in, so that tests can drive it on a
// recorded bus.

#include "PortBackend.h"
#include "PortDiagnosis.h"
#include "Tester.h"

#include <csignal>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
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
    // The date and time, for a picture's title; unset: the system's.
    std::function<std::time_t()> WallClock;
    // Set from a signal handler (Ctrl-C): a sampling run ends after the sample it is taking.
    const volatile std::sig_atomic_t* StopRequested = nullptr;
    // Why standard output could not be written (an errno), once its stream has failed; empty: the
    // errno left by the failed write.
    std::function<int()> OutError;
    // What stands between this user and the printer ports, for doctor.
    std::function<platform::PortDiagnosis(platform::LinuxPort::Lpt chosen)> Diagnose;
    // How the PC's port backend has opened a port: through which device, or why not. Nothing for
    // the simulated port, which always opens; unset, every backend is taken to be simulated.
    std::function<std::optional<platform::LinuxPort::PortStatus>(platform::LinuxPort::Lpt port)>
        PortStatus;
};

// Exit statuses.
constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1; // no module, a failed check, an output that could not be written
constexpr int ExitUsage = 2;   // the command line is wrong

// The printer port and module address a run uses. --sim is the simulated module's own LPT1 and
// address 144; otherwise the stored settings (korvan12.ini, as the window reads them at start) give
// them; --port and --address, already checked, override either. A stored port or address that the
// command line would refuse is still used as the window would use it (a port name other than LPT2
// is LPT1, an address keeps its low 8 bits), but each gets a warning for standard error first.
// Shared with every program that takes the command line's --sim, --port and --address.
struct TPortChoice {
    std::string PortName = "LPT1";
    std::uint8_t Address = 144;
    std::vector<std::string> Warnings;
};
TPortChoice ResolvePortChoice(bool simulated, const std::optional<std::string>& port,
                              const std::optional<std::string>& addressText,
                              const std::string& settingsPath);

// Runs one command line (without the program name) and returns the exit status.
int RunCli(const std::vector<std::string>& arguments, TCliEnvironment& environment);

// Which module a run addresses, from the command line's module options.
struct TModuleChoice {
    bool Simulated = false;
    std::optional<std::string> PortName;    // "LPT1" or "LPT2", already checked
    std::optional<std::string> AddressText; // already checked: 0 to 255
};

// A command line that is wrong; what() says how, and the program adds "Try '... --help'.".
struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The module options' own checks, shared by every program that takes them: --port must name a
// port exactly, --address must be a whole number from 0 to 255. Each throws TUsageError.
void CheckPortOption(const std::string& value);
void CheckAddressOption(const std::string& value);
// Writes a usage error as "program: what\nTry 'program --help'.\n".
void ReportUsageError(std::ostream& err, const std::string& program, const TUsageError& error);

// Points the tester at the port and module address of a run, as ResolvePortChoice chooses them.
// Each warning goes to err as one line after prefix. Shared by every program that takes
// korvan12-cli's module options.
void ChooseModule(TTester& tester, const TModuleChoice& choice, std::ostream& err,
                  const std::string& prefix);
