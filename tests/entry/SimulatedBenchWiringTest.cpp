// The simulated bench a program gets from its command line: the modules --sim-modules lists, each
// found by a scan at its own address and nowhere else, and the program's own module the first one
// listed unless --address names another.
#include "MainWiring.h"
#include "Options.h"
#include "TestFiles.h"
#include "Tester.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What a scan of LPT1 finds ("0 48 144"), and the address the program's own module is looked for
// at, on the bench made for a command line.
struct TBenchSeen {
    std::string Found;
    std::string Where;
    bool OwnAnswers;
};

TBenchSeen BenchFor(const std::vector<std::string>& arguments) {
    const TemporaryFolder folder;
    TModuleOptions options;
    ReadOptions(arguments, ModuleOptionTable(options), TOptionGrammar{});
    TProgramBackends backends("korvan12-test");
    TTester tester(backends.For(options), folder.Path + "/program");
    std::ostringstream err;
    ChooseModule(tester, options, err, "");
    EXPECT_EQ(err.str(), "");
    TBenchSeen seen;
    tester.OpenPort();
    for (const TCandidateReading& reading : tester.ScanPort(platform::Lpt::Lpt1))
        if (reading.IdByte == ModuleIdByte)
            seen.Found += (seen.Found.empty() ? "" : " ") + std::to_string(reading.Address);
    seen.Where = tester.Where();
    seen.OwnAnswers = tester.CheckModule().Answers;
    tester.Detach();
    return seen;
}

TEST(SimulatedBenchWiring, AScanFindsTheModulesListedAndTheProgramUsesTheFirst) {
    const struct {
        std::vector<std::string> Arguments;
        const char* Found;
        const char* Where;
        bool OwnAnswers;
    } cases[] = {
        {{"--sim"}, "144", "LPT1 address 144", true},
        {{"--sim-modules", "144,48,0"}, "0 48 144", "LPT1 address 144", true},
        {{"--sim-modules", "48,144"}, "48 144", "LPT1 address 48", true},
        {{"--sim-modules", "248"}, "248", "LPT1 address 248", true},
        {{"--sim", "--sim-modules", "4,8", "--address", "8"}, "4 8", "LPT1 address 8", true},
        {{"--sim-modules", "4,8", "--address", "144"}, "4 8", "LPT1 address 144", false},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& argument : c.Arguments)
            line += "[" + argument + "]";
        const TBenchSeen seen = BenchFor(c.Arguments);
        EXPECT_EQ(seen.Found, c.Found) << line;
        EXPECT_EQ(seen.Where, c.Where) << line;
        EXPECT_EQ(seen.OwnAnswers, c.OwnAnswers) << line;
    }
}

} // namespace
