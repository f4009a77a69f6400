// korvan12-scope's command line: what each accepted line chooses and the exact words of each
// refusal, as its help and its users have always had them.
#include "ScopeProgram.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// What the options chose ("sim;port 1;address 16;connect h;help;version;"), or the refusal.
std::string Chosen(const std::vector<std::string>& arguments) {
    try {
        const TScopeOptions options = ParseScopeOptions(arguments);
        std::string chosen;
        if (options.Module.Simulated)
            chosen += "sim;";
        if (options.Module.Port)
            chosen += "port " + std::to_string(static_cast<int>(*options.Module.Port)) + ";";
        if (options.Module.Address)
            chosen += "address " + std::to_string(*options.Module.Address) + ";";
        if (options.Module.SimulatedModules != std::vector<std::uint8_t>{144}) {
            chosen += "modules";
            for (const std::uint8_t address : options.Module.SimulatedModules)
                chosen += " " + std::to_string(address);
            chosen += ";";
        }
        if (options.Connect)
            chosen += "connect " + *options.Connect + ";";
        if (!options.Channels.empty()) {
            chosen += "channels";
            for (const TChannel& channel : options.Channels)
                chosen += " " + std::to_string(channel.Address) +
                          (channel.Input == InputB ? "B" : "A") + "@" +
                          std::to_string(static_cast<int>(channel.Range));
            chosen += ";";
        }
        if (options.Help)
            chosen += "help;";
        if (options.Version)
            chosen += "version;";
        return chosen;
    } catch (const TUsageError& error) {
        return std::string("error: ") + error.what();
    }
}

TEST(ScopeOptions, EachLineChoosesItsSourceOrIsRefusedInItsWords) {
    const struct {
        std::vector<std::string> Arguments;
        const char* Expected;
    } cases[] = {
        {{}, ""},
        {{"--sim", "--port", "LPT2", "--address=$10"}, "sim;port 1;address 16;"},
        {{"--connect=host:5025"}, "connect host:5025;"},
        {{"--connect", "a", "--connect", "b"}, "connect b;"},
        {{"-h", "--version"}, "help;version;"},
        // A value after '=' on an option that takes none has always been let pass.
        {{"--sim=no", "--help=x", "--version=1"}, "sim;help;version;"},
        {{"--sim-modules", "144,48,0"}, "sim;modules 144 48 0;"},
        {{"--sim-modules=4,4"}, "error: --sim-modules names module 4 twice"},
        // A trace per channel, each at its range (index: 10 V, 4 V, 1 V, 0.4 V), 10 V by default.
        {{"--sim-modules", "144,48", "--channels", "144A,144b:4,48A:0.4"},
         "sim;modules 144 48;channels 144A@0 144B@1 48A@3;"},
        {{"--connect", "h", "--channels=48B"}, "connect h;channels 48B@0;"},
        {{"--channels", "144A,144A"},
         "error: --channels: the channel 144A is named twice, as items 1 and 2 of the list"},
        {{"--channels", "144C"},
         "error: --channels: the channel '144C' names the input 'C'; a module's inputs are A and "
         "B"},
        {{"--channels"}, "error: --channels needs a value"},
        {{"--sim-modules", "3"},
         "error: --sim-modules takes module addresses separated by commas, each a multiple of 4 "
         "from 0 to 248, not '3'"},
        {{"--sim-modules", "48", "--connect", "h"},
         "error: --connect takes the samples from the server: no --sim, --port or --address "
         "with it"},
        {{"--port"}, "error: --port needs a value"},
        {{"--connect"}, "error: --connect needs a value"},
        {{"--port", "--sim"}, "error: --port must be LPT1 or LPT2, not '--sim'"},
        {{"--address="}, "error: --address must be a number from 0 to 255, not ''"},
        {{"--connect", ":5025"},
         "error: --connect must name a host, as HOST or HOST:PORT, not ':5025'"},
        {{"--connect="}, "error: --connect must name a host, as HOST or HOST:PORT, not ''"},
        {{"--bogus=x"}, "error: unknown option or argument '--bogus=x'"},
        {{"host"}, "error: unknown option or argument 'host'"},
        {{"--"}, "error: unknown option or argument '--'"},
        {{"-h=x"}, "error: unknown option or argument '-h=x'"},
        {{"--port", "LPT9", "--bogus"}, "error: --port must be LPT1 or LPT2, not 'LPT9'"},
        {{"--bogus", "--port", "LPT9"}, "error: unknown option or argument '--bogus'"},
        {{"--connect", "h", "--sim"},
         "error: --connect takes the samples from the server: no --sim, --port or --address "
         "with it"},
        {{"--address", "3", "--connect", "h"},
         "error: --connect takes the samples from the server: no --sim, --port or --address "
         "with it"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& argument : c.Arguments)
            line += "[" + argument + "]";
        EXPECT_EQ(Chosen(c.Arguments), c.Expected) << line;
    }
}

} // namespace
