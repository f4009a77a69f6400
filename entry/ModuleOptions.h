#pragma once

// What every program that drives the module takes from its command line to choose it: --sim,
// --sim-modules, --port and --address, with the same checks and the same words for a wrong value.

#include "Lpt.h"
#include "Tester.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct TModuleOptions {
    bool Simulated = false;
    // The addresses of the simulated bench's modules, in the order given; the program's own module
    // is the first of them unless --address names another.
    std::vector<std::uint8_t> SimulatedModules{DefaultModuleAddress};
    std::optional<platform::Lpt> Port;
    std::optional<std::uint8_t> Address;
};

// A command line that is wrong; what() says how, and the program adds "Try '... --help'.".
struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Takes one module option and its value (empty for --sim); Options.h reads them from a command
// line as ModuleOptionTable. Throws TUsageError for a value the option refuses: --port must name a
// port exactly, --address must be a whole number from 0 to 255 (decimal, or hexadecimal after $ or
// 0x), --sim-modules a list of decimal addresses separated by commas, each a multiple of 4 from 0
// to 248 (the addresses a scan looks at) and each once; --sim-modules implies --sim.
void TakeModuleOption(TModuleOptions& options, const std::string& name, const std::string& value);
platform::Lpt PortOption(const std::string& value);
std::uint8_t AddressOption(const std::string& value);
std::vector<std::uint8_t> SimulatedModulesOption(const std::string& value);

// Writes a usage error as "program: what\nTry 'program --help'.\n".
void ReportUsageError(std::ostream& err, const std::string& program, const TUsageError& error);

// Points the tester at the port and module address the options choose (ResolvePortChoice, over the
// tester's settings file; on the simulated bench, its first module unless --address is given). Each
// stored value that a given one does not replace and that the options would refuse is reported to
// err as one line after prefix.
void ChooseModule(TTester& tester, const TModuleOptions& options, std::ostream& err,
                  const std::string& prefix);
