#pragma once

// What the main of every program that drives the module wires the same way: the port backend for
// --sim or the PC's printer ports, and the stop signals with the clock a run is paced by.

#include "Clock.h"
#include "ModuleOptions.h"
#include "PortBackend.h"

#include <memory>
#include <string>

namespace platform {
class LinuxPort;
class SimulatedPort;
} // namespace platform

// The program's backends, each made on first use and kept for the program's life: the simulated
// bench (modules at LPT1, at the addresses of --sim-modules: by default one, at 144), or the PC's
// printer ports, whose error lines start with the program's name.
class TProgramBackends {
public:
    explicit TProgramBackends(std::string programName);
    ~TProgramBackends();
    TProgramBackends(const TProgramBackends&) = delete;
    TProgramBackends& operator=(const TProgramBackends&) = delete;

    platform::PortBackend& For(const TModuleOptions& options);

private:
    std::string ProgramName;
    std::unique_ptr<platform::SimulatedPort> Simulated;
    std::unique_ptr<platform::LinuxPort> Pc;
};

// SIGINT and SIGTERM set the stop flag of the run control returned (the steady clock, and a wait
// that a stop cuts short), and write a byte to wakeFd when one is given, so that a poll loop wakes.
// No SA_RESTART: a wait in progress ends at once. Called once, at the start of main.
platform::RunControl CatchStopSignals(int wakeFd = -1);
