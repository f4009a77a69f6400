// The one reader of the programs' command lines: how it splits words into options and values, what
// it gives each option, and the exact words of every refusal, under each program's grammar.
#include "Options.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

enum class TGrammarKind { Strict, Lenient, Arguments };

TOptionGrammar GrammarOf(TGrammarKind kind) {
    TOptionGrammar grammar;
    if (kind == TGrammarKind::Lenient)
        grammar.RefuseFlagValue = false;
    if (kind == TGrammarKind::Arguments) {
        grammar.TakesArguments = true;
        grammar.Unknown = "unknown option";
    }
    return grammar;
}

// Reads arguments against a table of two options of the test's own and the module options; what
// each option received, in order ("--name<value>"), then "|" and the words left, or the refusal.
std::string Read(TGrammarKind kind, const std::vector<std::string>& arguments) {
    std::string log;
    TModuleOptions module;
    const TOptionTable own = {
        {"--name", "", true, [&](const std::string& value) { log += "--name<" + value + ">"; }},
        {"--flag", "-f", false, [&](const std::string& value) { log += "--flag<" + value + ">"; }},
    };
    try {
        const std::vector<std::string> words =
            ReadOptions(arguments, Joined(own, ModuleOptionTable(module)), GrammarOf(kind));
        if (module.Simulated)
            log += "sim;";
        if (module.Port)
            log += "port " + std::to_string(static_cast<int>(*module.Port)) + ";";
        if (module.Address)
            log += "address " + std::to_string(*module.Address) + ";";
        if (module.SimulatedModules != std::vector<std::uint8_t>{144}) {
            log += "modules";
            for (const std::uint8_t address : module.SimulatedModules)
                log += " " + std::to_string(address);
            log += ";";
        }
        log += "|";
        for (const std::string& word : words)
            log += word + ";";
        return log;
    } catch (const TUsageError& error) {
        return std::string("error: ") + error.what();
    }
}

using enum TGrammarKind;

std::string SimModulesRefusal(const std::string& word) {
    return "error: --sim-modules takes module addresses separated by commas, each a multiple of 4 "
           "from 0 to 248, not '" +
           word + "'";
}

TEST(Options, EachCommandLineGivesItsValuesOrItsOneRefusal) {
    const struct {
        TGrammarKind Kind;
        std::vector<std::string> Arguments;
        std::string Expected;
    } cases[] = {
        {Strict, {}, "|"},
        {Strict, {"--name", "a b"}, "--name<a b>|"},
        {Strict, {"--name=a=b"}, "--name<a=b>|"},
        {Strict, {"--name="}, "--name<>|"},
        {Strict, {"--name", "--flag"}, "--name<--flag>|"},
        {Strict, {"--name", "1", "--name", "2"}, "--name<1>--name<2>|"},
        {Strict, {"--flag", "-f"}, "--flag<>--flag<>|"},
        {Strict, {"--name"}, "error: --name needs a value"},
        {Strict, {"--flag", "--name"}, "error: --name needs a value"},
        {Strict, {"--flag=1"}, "error: --flag takes no value"},
        {Strict, {"--other=1"}, "error: --other takes no value"},
        {Strict, {"-f=1"}, "error: unknown option or argument '-f=1'"},
        {Strict, {"--other"}, "error: unknown option or argument '--other'"},
        {Strict, {"word"}, "error: unknown option or argument 'word'"},
        {Strict, {"--"}, "error: unknown option or argument '--'"},
        {Strict, {"-"}, "error: unknown option or argument '-'"},
        {Strict, {"--FLAG"}, "error: unknown option or argument '--FLAG'"},
        {Lenient, {"--flag=1", "-f"}, "--flag<>--flag<>|"},
        {Lenient, {"--other=1"}, "error: unknown option or argument '--other=1'"},
        {Lenient, {"--name=x", "word"}, "error: unknown option or argument 'word'"},
        {Lenient, {"--name"}, "error: --name needs a value"},
        {Arguments, {"read", "--flag", "-", "x"}, "--flag<>|read;-;x;"},
        {Arguments, {"a", "--", "--flag", "--", "-f"}, "|a;--flag;--;-f;"},
        {Arguments, {"--name", "--", "b"}, "--name<-->|b;"},
        {Arguments, {"-x"}, "error: unknown option '-x'"},
        {Arguments, {"--other=2"}, "error: --other takes no value"},
        {Arguments, {"x", "--name"}, "error: --name needs a value"},
        // The module options: the last port and address given count, and their values are checked
        // as each comes.
        {Strict, {"--sim", "--port", "LPT2", "--address", "$10"}, "sim;port 1;address 16;|"},
        {Strict,
         {"--port=LPT2", "--port", "LPT1", "--address=0x90", "--address", "7"},
         "port 0;address 7;|"},
        {Strict, {"--sim=yes"}, "error: --sim takes no value"},
        {Lenient, {"--sim=yes"}, "sim;|"},
        {Strict, {"--port", "LPT3"}, "error: --port must be LPT1 or LPT2, not 'LPT3'"},
        {Strict, {"--port", "lpt1"}, "error: --port must be LPT1 or LPT2, not 'lpt1'"},
        {Strict,
         {"--address", "256"},
         "error: --address must be a number from 0 to 255, not '256'"},
        {Strict, {"--address=-1"}, "error: --address must be a number from 0 to 255, not '-1'"},
        {Strict, {"--address", "1x"}, "error: --address must be a number from 0 to 255, not '1x'"},
        {Strict, {"--address"}, "error: --address needs a value"},
        // The simulated bench's modules: the addresses a scan looks at, each once, in the order
        // given; the list asks for the bench itself.
        {Strict, {"--sim-modules", "144,48,0"}, "sim;modules 144 48 0;|"},
        {Strict, {"--sim-modules=248", "--address", "4"}, "sim;address 4;modules 248;|"},
        {Strict, {"--sim-modules", "8", "--sim-modules", "144"}, "sim;|"},
        {Strict, {"--sim-modules"}, "error: --sim-modules needs a value"},
        {Strict, {"--sim-modules", "49"}, SimModulesRefusal("49")},
        {Strict, {"--sim-modules", "252"}, SimModulesRefusal("252")},
        {Strict, {"--sim-modules", "256"}, SimModulesRefusal("256")},
        {Strict, {"--sim-modules", "1000"}, SimModulesRefusal("1000")},
        {Strict, {"--sim-modules", "0144"}, SimModulesRefusal("0144")},
        {Strict, {"--sim-modules", ""}, SimModulesRefusal("")},
        {Strict, {"--sim-modules", "48,"}, SimModulesRefusal("")},
        {Strict, {"--sim-modules", ",48"}, SimModulesRefusal("")},
        {Strict, {"--sim-modules", "48,,0"}, SimModulesRefusal("")},
        {Strict, {"--sim-modules", "48;0"}, SimModulesRefusal("48;0")},
        {Strict, {"--sim-modules", "48, 0"}, SimModulesRefusal(" 0")},
        {Strict, {"--sim-modules", "0x30"}, SimModulesRefusal("0x30")},
        {Strict, {"--sim-modules", "$30"}, SimModulesRefusal("$30")},
        {Strict, {"--sim-modules", "+48"}, SimModulesRefusal("+48")},
        {Strict, {"--sim-modules", "-4"}, SimModulesRefusal("-4")},
        {Strict, {"--sim-modules", "48,48"}, "error: --sim-modules names module 48 twice"},
        {Strict, {"--sim-modules", "144,0,4,0"}, "error: --sim-modules names module 0 twice"},
        // The first wrong word is the one told, whatever follows.
        {Strict, {"--port", "LPT9", "--other"}, "error: --port must be LPT1 or LPT2, not 'LPT9'"},
        {Strict, {"--other", "--port", "LPT9"}, "error: unknown option or argument '--other'"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& argument : c.Arguments)
            line += "[" + argument + "]";
        EXPECT_EQ(Read(c.Kind, c.Arguments), c.Expected) << line;
    }
}

TEST(Options, AnOptionBeforeAWrongWordHasBeenTaken) {
    std::vector<std::string> taken;
    const TOptionTable table = {
        {"--name", "", true, [&](const std::string& value) { taken.push_back(value); }},
    };
    EXPECT_THROW(ReadOptions({"--name", "first", "--wrong"}, table, TOptionGrammar{}), TUsageError);
    EXPECT_EQ(taken, std::vector<std::string>{"first"});
}

} // namespace
