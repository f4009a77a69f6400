#pragma once

// korvan12-scpi as a library: its command line, and the server run on the chosen port until a
// stop is requested. main.cpp hands in the real backends, streams, clock and signals.

#include "LinuxPort.h"
#include "PortBackend.h"
#include "ScpiInstrument.h"

#include <csignal>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

struct TScpiProgramEnvironment {
    // The simulated port when simulated is true, else the PC's printer ports.
    std::function<platform::PortBackend&(bool simulated)> Backend;
    // How the PC's backend left a port after its Open(), for the line that says why the server
    // stops; empty or nothing for the simulated port.
    std::function<std::optional<platform::LinuxPort::PortStatus>(platform::Lpt port)> PortStatus;
    // The settings file korvan12.ini is read (never written) in this path's folder.
    std::string ExecutablePath;
    std::ostream* Out = nullptr; // help and version
    std::ostream* Err = nullptr; // the log
    TScpiEnvironment Instrument; // its StopRequested ends the server too
    int WakeFd = -1;             // readable once a stop is requested
};

int RunScpiProgram(const std::vector<std::string>& arguments, TScpiProgramEnvironment& environment);
