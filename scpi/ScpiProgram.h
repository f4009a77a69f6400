#pragma once

// korvan12-scpi as a library: its command line, and the server run on the chosen port until a
// stop is requested. main.cpp hands in the real backends, streams, clock and signals.

#include "ModuleOptions.h"
#include "PortBackend.h"
#include "ScpiInstrument.h"

#include <csignal>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

struct TScpiProgramEnvironment {
    // The simulated bench when the module options ask for it (with the modules they list), else
    // the PC's printer ports.
    std::function<platform::PortBackend&(const TModuleOptions& module)> Backend;
    // The settings file korvan12.ini is read (never written) in this path's folder.
    std::string ExecutablePath;
    std::ostream* Out = nullptr; // help and version
    std::ostream* Err = nullptr; // the log
    TScpiEnvironment Instrument; // its StopRequested ends the server too
    int WakeFd = -1;             // readable once a stop is requested
};

int RunScpiProgram(const std::vector<std::string>& arguments, TScpiProgramEnvironment& environment);
