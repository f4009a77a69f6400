// korvan12-scpi's refusals of a wrong command line: each told in its own words on standard error,
// with the pointer to the help, exit status 2, and nothing opened.
#include "ScpiProgram.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(ScpiOptions, EachWrongLineIsRefusedInItsWordsWithStatusTwo) {
    const struct {
        std::vector<std::string> Arguments;
        const char* Why;
    } cases[] = {
        {{"--bogus"}, "unknown option or argument '--bogus'"},
        {{"--bogus=x"}, "--bogus takes no value"},
        {{"--sim=1"}, "--sim takes no value"},
        {{"--announce=yes"}, "--announce takes no value"},
        {{"--help=x"}, "--help takes no value"},
        {{"-h=x"}, "unknown option or argument '-h=x'"},
        {{"5025"}, "unknown option or argument '5025'"},
        {{"--"}, "unknown option or argument '--'"},
        {{"--port"}, "--port needs a value"},
        {{"--sim", "--listen"}, "--listen needs a value"},
        {{"--port", "--sim"}, "--port must be LPT1 or LPT2, not '--sim'"},
        {{"--port=LPT1", "--port=LPT3"}, "--port must be LPT1 or LPT2, not 'LPT3'"},
        {{"--address", "256"}, "--address must be a number from 0 to 255, not '256'"},
        {{"--sim-modules", "144,146"},
         "--sim-modules takes module addresses separated by commas, each a multiple of 4 from 0 "
         "to 248, not '146'"},
        {{"--sim-modules=4,8,4"}, "--sim-modules names module 4 twice"},
        {{"--listen="}, "--listen needs HOST:PORT or [ADDRESS]:PORT, not ''"},
        {{"--allow", "x"}, "--allow needs ADDRESS or ADDRESS/PREFIX, not 'x'"},
        {{"--max-clients", "65"}, "--max-clients must be a number from 1 to 64, not '65'"},
        {{"--max-clients=0"}, "--max-clients must be a number from 1 to 64, not '0'"},
        {{"--idle-timeout", "604801"},
         "--idle-timeout must be a number of seconds from 1 to 604800, not '604801'"},
        {{"--port", "LPT9", "--bogus"}, "--port must be LPT1 or LPT2, not 'LPT9'"},
        {{"--bogus", "--port", "LPT9"}, "unknown option or argument '--bogus'"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& argument : c.Arguments)
            line += "[" + argument + "]";
        std::ostringstream out;
        std::ostringstream err;
        bool opened = false;
        TScpiProgramEnvironment environment;
        environment.Backend = [&opened](const TModuleOptions&) -> platform::PortBackend& {
            opened = true;
            throw std::logic_error("a refused command line opens no port");
        };
        environment.Out = &out;
        environment.Err = &err;
        EXPECT_EQ(RunScpiProgram(c.Arguments, environment), 2) << line;
        EXPECT_EQ(err.str(),
                  std::string("korvan12-scpi: ") + c.Why + "\nTry 'korvan12-scpi --help'.\n")
            << line;
        EXPECT_EQ(out.str(), "") << line;
        EXPECT_FALSE(opened) << line;
    }
}

} // namespace
