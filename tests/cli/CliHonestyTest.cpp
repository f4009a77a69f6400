// What korvan12-cli owes its caller beyond the results: the port and address it really uses, and an
// exit status that fails whenever the results did not get out.
#include "Cli.h"
#include "CliFixture.h"

#include <fstream>

namespace {

class CliHonesty : public CliFixture {
protected:
    void WriteSettings(const std::string& text) { std::ofstream(SettingsPath()) << text; }
};

// --sim is the simulated module at LPT1, address 144, whatever the window stored; --port and
// --address still choose.
TEST_F(CliHonesty, SimIgnoresTheStoredPortAndAddress) {
    WriteSettings("[Setup]\nPort=LPT2\nAddress=200\n");
    const TPortChoice sim = ResolvePortChoice(true, std::nullopt, std::nullopt, SettingsPath());
    EXPECT_EQ(sim.Port, platform::Lpt::Lpt1);
    EXPECT_EQ(sim.Address, 144);
    EXPECT_TRUE(sim.Warnings.empty());
    const TPortChoice chosen =
        ResolvePortChoice(true, platform::Lpt::Lpt2, AddressOption("$10"), SettingsPath());
    EXPECT_EQ(chosen.Port, platform::Lpt::Lpt2);
    EXPECT_EQ(chosen.Address, 16);
    const TPortChoice stored = ResolvePortChoice(false, std::nullopt, std::nullopt, SettingsPath());
    EXPECT_EQ(stored.Port, platform::Lpt::Lpt2);
    EXPECT_EQ(stored.Address, 200);

    const TResult result = Run({"--sim", "read"});
    EXPECT_EQ(result.Status, ExitSuccess) << result.Err;
    EXPECT_NE(result.Out.find("Control byte (244): 244"), std::string::npos) << result.Out;
}

// A stored value the command line would refuse is used as the window uses it, and said so first.
TEST_F(CliHonesty, AStoredValueTheCommandLineWouldRefuseIsReported) {
    struct Case {
        const char* Settings;
        const char* Port;
        int Address;
        std::string Warning;
    };
    const std::string file = "(" + SettingsPath() + ")";
    const std::vector<Case> cases{
        {"[Setup]\nPort=LPT1\nAddress=144\n", "LPT1", 144, ""},
        {"[Setup]\nPort=lpt2\n", "LPT1", 144,
         "the stored port 'lpt2' " + file +
             " is not LPT1 or LPT2; LPT1 is used, as the window does"},
        {"[Setup]\nAddress=300\n", "LPT1", 44,
         "the stored address '300' " + file +
             " is not from 0 to 255; 44 (its low 8 bits) is used, as the window does"},
        {"[Setup]\nAddress=-1\n", "LPT1", 255,
         "the stored address '-1' " + file +
             " is not from 0 to 255; 255 (its low 8 bits) is used, as the window does"},
        {"[Setup]\nAddress=twelve\n", "LPT1", 144,
         "the stored address 'twelve' " + file +
             " is not a number; 144 is used, as the window does"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Settings);
        WriteSettings(c.Settings);
        const TPortChoice choice =
            ResolvePortChoice(false, std::nullopt, std::nullopt, SettingsPath());
        EXPECT_EQ(platform::NameOf(choice.Port), std::string(c.Port));
        EXPECT_EQ(choice.Address, c.Address);
        EXPECT_EQ(choice.Warnings.empty() ? "" : choice.Warnings.front(), c.Warning);
        const TResult result = Run({"write", "2048"});
        EXPECT_EQ(result.Err.rfind(c.Warning.empty() ? "" : "korvan12-cli: " + c.Warning, 0), 0u)
            << result.Err;
        // Given on the command line, the stored value is not used and not reported.
        EXPECT_EQ(Run({"write", "2048", "--port", "LPT1", "--address", "144"}).Err, "");
    }
}

// Every command, the help and the version included, fails when its output cannot be written.
TEST_F(CliHonesty, EveryCommandFailsWhenItsOutputCannotBeWritten) {
    Environment.OutError = [] { return ENOSPC; };
    const std::vector<std::vector<std::string>> commands{
        {"scan"},   {"read"},           {"write", "100"},
        {"reset"},  {"selftest"},       {"doctor", "--sim"},
        {"--help"}, {"read", "--help"}, {"--version"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front() + (command.size() > 1 ? " " + command[1] : ""));
        Out.setstate(std::ios::badbit);
        const int status = RunCli(command, Environment);
        Out.clear();
        EXPECT_EQ(status, ExitFailure);
        EXPECT_NE(Err.str().find("korvan12-cli: cannot write the results to standard output: No "
                                 "space left on device\n"),
                  std::string::npos)
            << Err.str();
        Err.str("");
    }
}

} // namespace
