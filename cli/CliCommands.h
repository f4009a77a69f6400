#pragma once

// What the commands of the command-line tester share: the parsed command line, the run context and
// the small text helpers. Not part of the library's interface.

#include "Cli.h"
#include "SelfTest.h"
#include "Tester.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

struct TCliOptions {
    std::string Command;
    TModuleOptions Module;
    std::optional<std::string> AddressText; // as given, until it is checked
    TInput Input = InputA;
    // --channels as given, until the rest of the command line is known; then its channels.
    std::optional<std::string> ChannelsText;
    std::vector<TChannel> Channels;
    double SettleMs = 0.0;
    TRange InRange = Range10V;
    TRange OutRange = Range10V;
    std::optional<std::string> Format;
    std::optional<long long> Samples;
    std::optional<double> Duration; // seconds
    double IntervalMs = PollIntervalMs;
    std::optional<std::string> PlotPath;
    std::optional<double> Volts;
    double Tolerance = SelfTestTolerance; // input counts
    bool All = false;
    std::vector<std::string> Arguments;
};

// One run: the environment, the options and the tester on the chosen backend.
struct TCliRun {
    TCliEnvironment& Environment;
    const TCliOptions& Options;
    TTester& Tester;
    platform::PortBackend& Backend; // the one the tester drives
    // The ports that were opened for the run ("LPT1", "LPT2").
    std::vector<std::string> UsablePorts{};
    mutable bool OutputFailureReported = false;

    std::ostream& Out() const { return *Environment.Out; }
    std::ostream& Err() const { return *Environment.Err; }
    // "korvan12-cli: " and the message, on standard error.
    void Error(const std::string& message) const;
    // The module's settings the options stand for.
    TModuleSettings SettingsFromOptions() const;
    // "LPT1 address 144".
    std::string Where() const;
    // Reads the identification byte; says on standard error when no module answers.
    bool ModuleAnswers() const;
    bool StopRequested() const;
    bool PortUsable(const std::string& name) const;
    // Whether standard output took everything written so far; says why on standard error, once,
    // when it did not.
    bool OutputWritten() const;
};

// What a command needs of the printer ports before it runs.
enum class TPortNeed {
    Chosen,  // the chosen port must open
    Either,  // LPT1 or LPT2 must open
    OwnCheck // the command opens and judges the ports itself
};

// A command of korvan12-cli: everything the command line knows of it is its entry in the table.
struct TCliCommand {
    const char* Name;
    const char* Summary;           // its line in the general help
    const char* Help;              // what --help shows for it
    std::set<std::string> Options; // those it takes beyond the common ones
    std::set<std::string> Formats; // what --format takes
    // Why the words after the command are wrong for it; empty when they are right.
    std::string (*CheckArguments)(const TCliOptions& options);
    TPortNeed Ports;
    int (*Run)(TCliRun& run);
};

// Every command, in the order of the general help.
const std::vector<TCliCommand>& CliCommandTable();
// The command of that name; none for an unknown name.
const TCliCommand* FindCliCommand(const std::string& name);
// The general help, with its list of the commands from the table.
std::string GeneralHelpText();

// The commands' own runs, each in its own source.
int RunScan(TCliRun& run);
int RunRead(TCliRun& run);
int RunWrite(TCliRun& run);
int RunReset(TCliRun& run);
int RunSelfTest(TCliRun& run);
int RunDoctor(TCliRun& run);
