// The command line: options, help texts and the run common to every command.
#include "Cli.h"

#include "CliCommands.h"
#include "FileTarget.h"
#include "Lpt.h"
#include "Options.h"
#include "Plot.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#ifndef KORVAN_VERSION
#define KORVAN_VERSION "unknown"
#endif

namespace {

constexpr const char* Program = "korvan12-cli";

// The options every command accepts; a command's own are in its entry.
const std::set<std::string> CommonOptions = {"--sim",       "--sim-modules", "--port",
                                             "--address",   "--input",       "--in-range",
                                             "--out-range", "--help",        "--version"};

std::optional<double> ParseNumber(const std::string& text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

TRange ParseRange(const std::string& option, const std::string& text) {
    for (std::uint8_t code = Range10V; code <= Range400mV; ++code)
        if (text == RangeVoltsText[code])
            return static_cast<TRange>(code);
    throw TUsageError(option + " must be 10, 4, 1 or 0.4, not '" + text + "'");
}

double ParseNonNegative(const std::string& option, const std::string& text) {
    const auto value = ParseNumber(text);
    if (!value || *value < 0.0)
        throw TUsageError(option + " needs a number of 0 or more, not '" + text + "'");
    return *value;
}

// Every option of every command, and where its value goes. A command takes those of CommonOptions
// and of its entry; what the others do is never reached for it.
TOptionTable CliOptionTable(TCliOptions& options) {
    TOptionTable table = ModuleOptionTable(options.Module);
    for (TOption& option : table)
        if (option.Name == "--address")
            // Checked once the rest of the command line is known to be right.
            option.Take = [&options](const std::string& value) { options.AddressText = value; };
    const auto rangeInto = [](const char* name, TRange& range) {
        return [name, &range](const std::string& value) { range = ParseRange(name, value); };
    };
    const auto nonNegative = [](const char* name, double& number) {
        return
            [name, &number](const std::string& value) { number = ParseNonNegative(name, value); };
    };
    const TOptionTable own = {
        {"--input", "", true,
         [&options](const std::string& value) {
             if (value == "A" || value == "a")
                 options.Input = InputA;
             else if (value == "B" || value == "b")
                 options.Input = InputB;
             else
                 throw TUsageError("--input must be A or B, not '" + value + "'");
         }},
        {"--channels", "", true,
         [&options](const std::string& value) { options.ChannelsText = value; }},
        {"--settle", "", true, nonNegative("--settle", options.SettleMs)},
        {"--in-range", "", true, rangeInto("--in-range", options.InRange)},
        {"--out-range", "", true, rangeInto("--out-range", options.OutRange)},
        {"--format", "", true, [&options](const std::string& value) { options.Format = value; }},
        {"--samples", "", true,
         [&options](const std::string& value) {
             long long samples = 0;
             const char* end = value.data() + value.size();
             const auto [stop, error] = std::from_chars(value.data(), end, samples);
             if (value.empty() || error != std::errc() || stop != end || samples < 0)
                 throw TUsageError("--samples needs a whole number of 0 or more, not '" + value +
                                   "'");
             options.Samples = samples;
         }},
        {"--duration", "", true,
         [&options](const std::string& value) {
             const double seconds = ParseNonNegative("--duration", value);
             if (seconds <= 0.0)
                 throw TUsageError("--duration must be more than 0 seconds");
             options.Duration = seconds;
         }},
        {"--interval", "", true, nonNegative("--interval", options.IntervalMs)},
        {"--plot", "", true,
         [&options](const std::string& value) {
             if (value.empty())
                 throw TUsageError("--plot needs a file name");
             options.PlotPath = value;
         }},
        {"--volts", "", true,
         [&options](const std::string& value) {
             const auto volts = ParseNumber(value);
             if (!volts)
                 throw TUsageError("--volts needs a number, not '" + value + "'");
             options.Volts = *volts;
         }},
        {"--tolerance", "", true, nonNegative("--tolerance", options.Tolerance)},
        {"--all", "", false, [&options](const std::string&) { options.All = true; }},
        // Read from the words given, before any command is looked at.
        {"--help", "-h", false, [](const std::string&) {}},
        {"--version", "", false, [](const std::string&) {}},
    };
    return Joined(std::move(table), own);
}

struct TParsed {
    TCliOptions Options;
    bool Help = false;
    bool Version = false;
};

TParsed Parse(const std::vector<std::string>& arguments) {
    TParsed parsed;
    TCliOptions& options = parsed.Options;
    const TOptionTable table = CliOptionTable(options);
    // Every word is checked first; the options are only taken once the command is known to
    // accept each of them.
    std::vector<std::pair<std::string, std::string>> given;
    TOptionTable recorder = table;
    for (TOption& option : recorder)
        option.Take = [&given, name = option.Name](const std::string& value) {
            given.emplace_back(name, value);
        };
    TOptionGrammar grammar;
    grammar.TakesArguments = true;
    grammar.Unknown = "unknown option";
    const std::vector<std::string> words = ReadOptions(arguments, recorder, grammar);
    if (!words.empty()) {
        options.Command = words.front();
        options.Arguments.assign(words.begin() + 1, words.end());
    }

    for (const auto& [name, value] : given) {
        if (name == "--help")
            parsed.Help = true;
        else if (name == "--version")
            parsed.Version = true;
    }
    if (parsed.Help || parsed.Version) {
        if (!options.Command.empty() && FindCliCommand(options.Command) == nullptr)
            throw TUsageError("unknown command '" + options.Command + "'");
        return parsed;
    }
    if (options.Command.empty())
        throw TUsageError("no command given");
    const TCliCommand* command = FindCliCommand(options.Command);
    if (command == nullptr)
        throw TUsageError("unknown command '" + options.Command + "'");
    for (const auto& [name, value] : given) {
        if (CommonOptions.count(name) == 0 && command->Options.count(name) == 0)
            throw TUsageError(options.Command + " takes no option " + name);
        for (const TOption& option : table)
            if (option.Name == name)
                option.Take(value);
    }

    if (const std::string problem = command->CheckArguments(options); !problem.empty())
        throw TUsageError(problem);
    if (options.Format && command->Formats.count(*options.Format) == 0)
        throw TUsageError("--format " + *options.Format + " is not a format of " + command->Name);
    if (options.Samples && options.Duration)
        throw TUsageError("--samples and --duration cannot be given together");
    if (options.PlotPath && !FormatByEnding(*options.PlotPath, PictureFormats))
        throw TUsageError("--plot needs a file name ending in " + EndingsText(PictureFormats));
    if (options.AddressText)
        TakeModuleOption(options.Module, "--address", *options.AddressText);
    const auto givenOption = [&given](const char* name) {
        return std::any_of(given.begin(), given.end(),
                           [name](const auto& option) { return option.first == name; });
    };
    if (options.ChannelsText) {
        if (givenOption("--input"))
            throw TUsageError("--input and --channels cannot be given together: each channel "
                              "names its input, as in 144B");
        // --in-range is the range of every channel that names none.
        const TChannelList list = ParseChannelList(*options.ChannelsText, options.InRange);
        if (!list.Problem.empty())
            throw TUsageError("--channels: " + list.Problem);
        options.Channels = list.Channels;
    } else if (givenOption("--settle")) {
        throw TUsageError("--settle needs --channels: a run of one input never switches it");
    }
    if (options.All && options.Format == "channels")
        throw TUsageError("--all and --format channels cannot be given together: a channel list "
                          "names only modules that answer");
    return parsed;
}

// Why standard output failed: the errno the environment gives, else the one the failed write left.
std::string OutputFailure(const TCliEnvironment& environment, int error) {
    if (environment.OutError)
        error = environment.OutError();
    return "cannot write the results to standard output" +
           (error != 0 ? ": " + std::generic_category().message(error) : std::string());
}

bool OutputWritten(const TCliEnvironment& environment) {
    if (environment.Out->good())
        return true;
    *environment.Err << Program << ": " << OutputFailure(environment, errno) << '\n' << std::flush;
    return false;
}

// Why a picture cannot be written to path, before anything is drawn: its folder is missing, is no
// folder, or cannot be written by this user, or what stands under the name is no file of the user's
// that a picture may replace (the rules of every file written). Empty when it can.
std::string PlotFolderProblem(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code error;
    const auto status = std::filesystem::status(folder, error);
    if (!std::filesystem::exists(status))
        return "cannot write the picture " + path + ": the folder " + folder.string() +
               " does not exist";
    if (!std::filesystem::is_directory(status))
        return "cannot write the picture " + path + ": " + folder.string() + " is not a folder";
    if (::access(folder.c_str(), W_OK) != 0)
        return "cannot write the picture " + path + ": the folder " + folder.string() +
               " cannot be written (" + std::generic_category().message(errno) + ")";
    if (const std::string problem = platform::UserFileProblem(path); !problem.empty())
        return "cannot write the picture " + path + ": " + problem;
    return {};
}

// Opens the printer ports for a command; false, with the port's reason on standard error, when the
// command's port (for scan: either port) cannot be used. A command stops there: no row, no table,
// no verdict on a module it never reached.
bool OpenPorts(TCliRun& run, TPortNeed need) {
    const bool opened = run.Tester.OpenPort();
    // The PC's backend has said why on standard error, one line per port it could not open.
    bool saidWhy = false;
    for (const platform::Lpt lpt : platform::BothLpts) {
        bool usable = opened;
        if (const auto opening = run.Tester.Opening(lpt)) {
            usable = opening->Opened;
            saidWhy = true;
        }
        if (usable)
            run.UsablePorts.emplace_back(platform::NameOf(lpt));
    }
    if (need == TPortNeed::Either) {
        if (!run.UsablePorts.empty())
            return true;
        if (!saidWhy)
            run.Error("neither LPT1 nor LPT2 can be opened");
        return false;
    }
    if (run.PortUsable(run.Tester.PortName()))
        return true;
    if (!saidWhy)
        run.Error(run.Tester.PortName() + " cannot be opened");
    return false;
}

} // namespace

bool TCliRun::PortUsable(const std::string& name) const {
    return std::find(UsablePorts.begin(), UsablePorts.end(), name) != UsablePorts.end();
}

bool TCliRun::OutputWritten() const {
    if (Out().good())
        return true;
    if (!OutputFailureReported) {
        OutputFailureReported = true;
        Error(OutputFailure(Environment, errno));
    }
    return false;
}

void TCliRun::Error(const std::string& message) const {
    Err() << Program << ": " << message << '\n' << std::flush;
}

TModuleSettings TCliRun::SettingsFromOptions() const {
    return {Options.Input, Options.InRange, Options.OutRange};
}

std::string TCliRun::Where() const {
    return Tester.Where();
}

bool TCliRun::ModuleAnswers() const {
    const TModuleCheck check = Tester.CheckModule();
    if (!check.Answers)
        Error(check.Problem);
    return check.Answers;
}

bool TCliRun::StopRequested() const {
    return Environment.Stopping();
}

int RunCli(const std::vector<std::string>& arguments, TCliEnvironment& environment) {
    std::ostream& out = *environment.Out;
    std::ostream& err = *environment.Err;
    TParsed parsed;
    try {
        parsed = Parse(arguments);
    } catch (const TUsageError& error) {
        ReportUsageError(err, Program, error);
        return ExitUsage;
    }
    const TCliOptions& options = parsed.Options;
    if (parsed.Help || parsed.Version) {
        if (parsed.Help)
            out << (options.Command.empty() ? GeneralHelpText()
                                            : std::string(FindCliCommand(options.Command)->Help));
        else
            out << Program << ' ' << KORVAN_VERSION << '\n';
        out << std::flush;
        return OutputWritten(environment) ? ExitSuccess : ExitFailure;
    }
    // A picture that cannot be written is refused before the run, not after it.
    if (options.PlotPath) {
        const std::string problem = PlotFolderProblem(*options.PlotPath);
        if (!problem.empty()) {
            err << Program << ": " << problem << '\n' << std::flush;
            return ExitFailure;
        }
    }

    platform::PortBackend& backend = environment.Backend(options.Module);
    TTester tester(backend, environment.ExecutablePath);
    ChooseModule(tester, options.Module, err, std::string(Program) + ": ");
    TCliRun run{environment, options, tester, backend};

    const TCliCommand& command = *FindCliCommand(options.Command);
    int status = ExitFailure;
    if (command.Ports == TPortNeed::OwnCheck || OpenPorts(run, command.Ports))
        status = command.Run(run);
    // Released whatever the command did; releasing a port that was never opened does no harm.
    if (tester.HoldsDriver())
        tester.Detach();
    if (!run.OutputWritten())
        status = ExitFailure;
    return status;
}
