#include "ModuleOptions.h"

#include <algorithm>
#include <ostream>

platform::Lpt PortOption(const std::string& value) {
    const auto port = platform::LptCalled(value);
    if (!port)
        throw TUsageError("--port must be LPT1 or LPT2, not '" + value + "'");
    return *port;
}

std::uint8_t AddressOption(const std::string& value) {
    const TParseResult address = ParseInteger(value);
    if (address.Position != 0 || address.Value < 0 || address.Value > 255)
        throw TUsageError("--address must be a number from 0 to 255, not '" + value + "'");
    return static_cast<std::uint8_t>(address.Value);
}

std::vector<std::uint8_t> SimulatedModulesOption(const std::string& value) {
    std::vector<std::uint8_t> addresses;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        const std::string word = value.substr(start, comma - start);
        // Decimal only, as a channel names its module; at most three digits, so nothing overflows.
        const bool digits =
            !word.empty() && word.size() <= 3 &&
            std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
        const int address = digits ? std::stoi(word) : -1;
        if (address < 0 || address > 248 || address % 4 != 0)
            throw TUsageError("--sim-modules takes module addresses separated by commas, each a "
                              "multiple of 4 from 0 to 248, not '" +
                              word + "'");
        const auto taken = static_cast<std::uint8_t>(address);
        if (std::find(addresses.begin(), addresses.end(), taken) != addresses.end())
            throw TUsageError("--sim-modules names module " + word + " twice");
        addresses.push_back(taken);
        if (comma == value.size())
            return addresses;
        start = comma + 1;
    }
}

void TakeModuleOption(TModuleOptions& options, const std::string& name, const std::string& value) {
    if (name == "--sim")
        options.Simulated = true;
    else if (name == "--sim-modules") {
        options.SimulatedModules = SimulatedModulesOption(value);
        options.Simulated = true;
    } else if (name == "--port")
        options.Port = PortOption(value);
    else if (name == "--address")
        options.Address = AddressOption(value);
}

void ReportUsageError(std::ostream& err, const std::string& program, const TUsageError& error) {
    err << program << ": " << error.what() << "\nTry '" << program << " --help'.\n" << std::flush;
}

void ChooseModule(TTester& tester, const TModuleOptions& options, std::ostream& err,
                  const std::string& prefix) {
    std::optional<std::uint8_t> address = options.Address;
    if (options.Simulated && !address && !options.SimulatedModules.empty())
        address = options.SimulatedModules.front();
    const TPortChoice choice =
        ResolvePortChoice(options.Simulated, options.Port, address, tester.SettingsPath());
    for (const std::string& warning : choice.Warnings)
        err << prefix << warning << '\n' << std::flush;
    tester.Choose(choice);
}
