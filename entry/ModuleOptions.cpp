#include "ModuleOptions.h"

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

void TakeModuleOption(TModuleOptions& options, const std::string& name, const std::string& value) {
    if (name == "--sim")
        options.Simulated = true;
    else if (name == "--port")
        options.Port = PortOption(value);
    else if (name == "--address")
        options.Address = AddressOption(value);
}

void ReportUsageError(std::ostream& err, const std::string& program, const TUsageError& error) {
    err << program << ": " << error.what() << "\nTry '" << program << " --help'.\n" << std::flush;
}

void ChooseModule(TTester& tester, const TModuleOptions& options, std::ostream& err,
                  const std::string& prefix) {
    const TPortChoice choice =
        ResolvePortChoice(options.Simulated, options.Port, options.Address, tester.SettingsPath());
    for (const std::string& warning : choice.Warnings)
        err << prefix << warning << '\n' << std::flush;
    tester.Choose(choice);
}
