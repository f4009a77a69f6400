// The command line: options, help texts and the run common to every command.
#include "Cli.h"

#include "CliCommands.h"
#include "IniFile.h"
#include "LinuxPort.h"
#include "Module.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#ifndef KORVAN_VERSION
#define KORVAN_VERSION "unknown"
#endif

namespace {

constexpr const char* Program = "korvan12-cli";
constexpr const char* SettingsSection = "Setup";

const char* const GeneralHelp =
    R"(Usage: korvan12-cli COMMAND [OPTION]... [ARGUMENT]
Drives a KORVAN-12 module on a printer port from a script, a production test or a remote shell.

Commands:
  scan       look for modules at every candidate address of both printer ports
  read       read the input, once or as a run of samples
  write      set the output count, or the count nearest a voltage
  reset      put the module into its defaults (the window's Reset)
  selftest   check the output against input B through a loopback wire
  doctor     tell what stands between this user and the printer ports

Options of every command:
      --sim               use the simulated module (LPT1, address 144) instead of the ports
      --port LPT1|LPT2    the printer port (default: the stored setting, else LPT1)
      --address N         the module address, 0 to 255, decimal or $hex/0xhex (default: the
                          stored setting, else 144)
      --input A|B         the input (default A)
      --in-range 10|4|1|0.4   the input range in volts (default 10)
      --out-range 10|4|1|0.4  the output range in volts (default 10)
  -h, --help              show the help of a command, or this help
      --version           show the version

Every command that addresses the module (read, write, reset, selftest) first writes the control
byte that the options stand for: the control register cannot be read back. Only write, reset and
selftest write the output. The stored settings (korvan12.ini beside the program) are read, never
written.

Exit status: 0 success, 1 failure (no module, a failed check), 2 a wrong command line.
Run 'korvan12-cli COMMAND --help' for the options of a command.
)";

const std::map<std::string, const char*> CommandHelp = {
    {"scan", R"(Usage: korvan12-cli scan [--format text|json] [--all] [--sim]
Reads the identification byte of every candidate address (0, 4, ..., 248) on LPT1 and on LPT2,
as the window's Find module does, and prints port, address and identification byte of each
address where a module answers (244). Writes no register.

      --format text|json  a table (default), or a JSON array of {"port", "address", "id",
                          "module"}
      --all               print every candidate, not only the answering ones

Exit status: 0 when at least one module answers, 1 when none does, 2 a wrong command line.
)"},
    {"read", R"(Usage: korvan12-cli read [--samples N | --duration S] [--interval MS]
                         [--format text|csv|jsonl] [--plot FILE] [common options]
Writes the control byte, then reads the input as the window's timer does. Never writes the output.

      --samples N         take N samples (default 1); 0 samples until stopped
      --duration S        sample for S seconds
      --interval MS       milliseconds between samples (default 500); 0 reads as fast as the
                          bus goes
      --format text       the window's three texts: identification byte, count, voltage (default)
      --format csv        a header, then seconds since start, identification byte, count, signed
                          volts (empty when over range) and overrange (0 or 1)
      --format jsonl      one JSON object per sample with the same fields
      --plot FILE         draw the run when it ends: FILE.png or FILE.svg

Each line is flushed when written. Ctrl-C ends the run after the current sample, releases the port
and exits as a normal end. A progress line goes to standard error when it is a terminal (and
standard output is not) and the run is longer than a few seconds.

Exit status: 0, or 1 when a sample lacked the module's identification byte (244).
)"},
    {"write", R"(Usage: korvan12-cli write COUNT [common options]
       korvan12-cli write --volts V [common options]
Writes the control byte, then the output count, and prints the output voltage.

  COUNT                   0 to 4095, decimal or $hex/0xhex; 2048 is 0 V
      --volts V           the count nearest V volts in the output range; a voltage outside
                          the range is refused

Exit status: 0, 1 when no module answers (the output is then not written), 2 a wrong command line.
)"},
    {"reset", R"(Usage: korvan12-cli reset [common options]
Writes the control byte, then makes the register writes of the window's Reset: both ranges 10 V,
input A, output count 2048. Prints the output voltage.

Exit status: 0, 1 when no module answers (nothing but the control byte is then written).
)"},
    {"selftest", R"(Usage: korvan12-cli selftest [--tolerance COUNTS] [--plot FILE] [common options]
Checks a module whose output is wired to input B. For each range, with the output and input at
that range, sets 21 output counts across the range, reads them back on input B and compares the
voltage read with the output voltage. One input count is half an output count (the input has
twice the resolution over the same span), so the comparison is made in input counts. Prints a
table and a verdict, then resets the module.

      --tolerance COUNTS  the largest error allowed, in input counts (default 4: one output count
                          either way from the converters)
      --plot FILE         draw measured against expected for each range: FILE.png or FILE.svg

Exit status: 0 when every range passes, 1 otherwise (no module, stuck data lines, no loopback, a
range that does not take effect, an error beyond the tolerance).
)"},
    {"doctor", R"(Usage: korvan12-cli doctor [--port LPT1|LPT2] [--address N] [--sim]
Tells what stands between this user and the printer ports, with the remedy for each: the kernel
modules, the device files and their owner, group and mode, this user's groups, who holds the port,
raw port access, and whether a module answers at the chosen port and address.

Exit status: 0 when the chosen port is usable, 1 when it is not.
)"},
};

// Options that take a value, and the commands that accept each beyond the common ones.
const std::set<std::string> ValueOptions = {"--port",      "--address", "--input",   "--in-range",
                                            "--out-range", "--format",  "--samples", "--duration",
                                            "--interval",  "--plot",    "--volts",   "--tolerance"};
const std::set<std::string> CommonOptions = {"--sim",      "--port",      "--address", "--input",
                                             "--in-range", "--out-range", "--help",    "--version"};
const std::map<std::string, std::set<std::string>> CommandOptions = {
    {"scan", {"--format", "--all"}},
    {"read", {"--samples", "--duration", "--interval", "--format", "--plot"}},
    {"write", {"--volts"}},
    {"reset", {}},
    {"selftest", {"--tolerance", "--plot"}},
    {"doctor", {}},
};

struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::optional<double> ParseNumber(const std::string& text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::uint8_t ParseRange(const std::string& option, const std::string& text) {
    static const std::array<const char*, 4> Names = {"10", "4", "1", "0.4"};
    for (std::size_t code = 0; code < Names.size(); ++code)
        if (text == Names[code])
            return static_cast<std::uint8_t>(code);
    throw TUsageError(option + " must be 10, 4, 1 or 0.4, not '" + text + "'");
}

double ParseNonNegative(const std::string& option, const std::string& text) {
    const auto value = ParseNumber(text);
    if (!value || *value < 0.0)
        throw TUsageError(option + " needs a number of 0 or more, not '" + text + "'");
    return *value;
}

void SetOption(TCliOptions& options, const std::string& name, const std::string& value) {
    if (name == "--port") {
        if (value != "LPT1" && value != "LPT2")
            throw TUsageError("--port must be LPT1 or LPT2, not '" + value + "'");
        options.PortName = value;
    } else if (name == "--address") {
        options.AddressText = value;
    } else if (name == "--input") {
        if (value == "A" || value == "a")
            options.Input = InputA;
        else if (value == "B" || value == "b")
            options.Input = InputB;
        else
            throw TUsageError("--input must be A or B, not '" + value + "'");
    } else if (name == "--in-range") {
        options.InRange = ParseRange(name, value);
    } else if (name == "--out-range") {
        options.OutRange = ParseRange(name, value);
    } else if (name == "--format") {
        options.Format = value;
    } else if (name == "--samples") {
        long long samples = 0;
        const char* end = value.data() + value.size();
        const auto [stop, error] = std::from_chars(value.data(), end, samples);
        if (value.empty() || error != std::errc() || stop != end || samples < 0)
            throw TUsageError("--samples needs a whole number of 0 or more, not '" + value + "'");
        options.Samples = samples;
    } else if (name == "--duration") {
        const double seconds = ParseNonNegative(name, value);
        if (seconds <= 0.0)
            throw TUsageError("--duration must be more than 0 seconds");
        options.Duration = seconds;
    } else if (name == "--interval") {
        options.IntervalMs = ParseNonNegative(name, value);
    } else if (name == "--plot") {
        if (value.empty())
            throw TUsageError("--plot needs a file name");
        options.PlotPath = value;
    } else if (name == "--volts") {
        const auto volts = ParseNumber(value);
        if (!volts)
            throw TUsageError("--volts needs a number, not '" + value + "'");
        options.Volts = *volts;
    } else if (name == "--tolerance") {
        options.Tolerance = ParseNonNegative(name, value);
    }
}

struct TParsed {
    TCliOptions Options;
    bool Help = false;
    bool Version = false;
};

TParsed Parse(const std::vector<std::string>& arguments) {
    TParsed parsed;
    TCliOptions& options = parsed.Options;
    std::vector<std::pair<std::string, std::string>> given;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
        if (!isOption) {
            if (options.Command.empty())
                options.Command = argument;
            else
                options.Arguments.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = argument;
        std::string value;
        bool hasValue = false;
        if (const auto equals = argument.find('=');
            argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasValue = true;
        }
        if (name == "-h")
            name = "--help";
        if (ValueOptions.count(name) != 0) {
            if (!hasValue) {
                if (i + 1 >= arguments.size())
                    throw TUsageError(name + " needs a value");
                value = arguments[++i];
            }
        } else if (hasValue) {
            throw TUsageError(name + " takes no value");
        } else if (name != "--sim" && name != "--all" && name != "--help" && name != "--version") {
            throw TUsageError("unknown option '" + argument + "'");
        }
        given.emplace_back(name, value);
    }

    for (const auto& [name, value] : given) {
        if (name == "--help")
            parsed.Help = true;
        else if (name == "--version")
            parsed.Version = true;
    }
    if (parsed.Help || parsed.Version) {
        if (!options.Command.empty() && CommandOptions.count(options.Command) == 0)
            throw TUsageError("unknown command '" + options.Command + "'");
        return parsed;
    }
    if (options.Command.empty())
        throw TUsageError("no command given");
    const auto accepted = CommandOptions.find(options.Command);
    if (accepted == CommandOptions.end())
        throw TUsageError("unknown command '" + options.Command + "'");
    for (const auto& [name, value] : given) {
        if (CommonOptions.count(name) == 0 && accepted->second.count(name) == 0)
            throw TUsageError(options.Command + " takes no option " + name);
        if (name == "--sim")
            options.Simulated = true;
        else if (name == "--all")
            options.All = true;
        else
            SetOption(options, name, value);
    }

    const std::string& command = options.Command;
    if (command == "write") {
        if (options.Volts.has_value() == !options.Arguments.empty())
            throw TUsageError("write needs either a COUNT or --volts V");
        if (options.Arguments.size() > 1)
            throw TUsageError("write takes one COUNT");
    } else if (!options.Arguments.empty()) {
        throw TUsageError(command + " takes no argument '" + options.Arguments.front() + "'");
    }
    if (options.Format) {
        const std::set<std::string> formats = command == "scan"
                                                  ? std::set<std::string>{"text", "json"}
                                                  : std::set<std::string>{"text", "csv", "jsonl"};
        if (formats.count(*options.Format) == 0)
            throw TUsageError("--format " + *options.Format + " is not a format of " + command);
    }
    if (options.Samples && options.Duration)
        throw TUsageError("--samples and --duration cannot be given together");
    if (options.PlotPath) {
        const std::string& path = *options.PlotPath;
        const auto endsWith = [&path](const char* suffix) {
            const std::string s(suffix);
            return path.size() > s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
        };
        if (!endsWith(".png") && !endsWith(".svg") && !endsWith(".PNG") && !endsWith(".SVG"))
            throw TUsageError("--plot needs a file name ending in .png or .svg");
    }
    if (options.AddressText) {
        const TParseResult address = ParseInteger(*options.AddressText);
        if (address.Position != 0 || address.Value < 0 || address.Value > 255)
            throw TUsageError("--address must be a number from 0 to 255, not '" +
                              *options.AddressText + "'");
    }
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
// folder, or cannot be written by this user. Empty when it can.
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
    return {};
}

// Opens the printer ports for a command; false, with the port's reason on standard error, when the
// command's port (for scan: either port) cannot be used. A command stops there: no row, no table,
// no verdict on a module it never reached.
bool OpenPorts(TCliRun& run) {
    const bool opened = run.Tester.Bus.Open();
    auto* linux = dynamic_cast<platform::LinuxPort*>(&run.Backend);
    // The Linux backend has said why on standard error, one line per port it could not open.
    for (const char* name : {"LPT1", "LPT2"}) {
        bool usable = opened;
        if (linux != nullptr)
            usable = linux
                         ->Status(std::string(name) == "LPT2" ? platform::LinuxPort::Lpt::Lpt2
                                                              : platform::LinuxPort::Lpt::Lpt1)
                         .Via != platform::LinuxPort::Access::None;
        if (usable)
            run.UsablePorts.emplace_back(name);
    }
    if (run.Options.Command == "scan") {
        if (!run.UsablePorts.empty())
            return true;
        if (linux == nullptr)
            run.Error("neither LPT1 nor LPT2 can be opened");
        return false;
    }
    if (run.PortUsable(run.Tester.Bus.PortName()))
        return true;
    if (linux == nullptr)
        run.Error(run.Tester.Bus.PortName() + " cannot be opened");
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

std::uint8_t TCliRun::ControlFromOptions() const {
    std::uint8_t control = ControlWithDacRange(0, Options.OutRange);
    control = ControlWithAdcRange(control, Options.InRange);
    return ControlWithInput(control, Options.Input);
}

std::string TCliRun::Where() const {
    return Tester.Bus.PortName() + " address " + FormatInteger(Tester.Address);
}

bool TCliRun::ModuleAnswers() const {
    const std::uint8_t id = Tester.Identify();
    if (id == ModuleIdByte)
        return true;
    Error("no module answers at " + Where() + " (identification byte " + FormatInteger(id) +
          ", not " + FormatInteger(ModuleIdByte) + ")");
    return false;
}

bool TCliRun::StopRequested() const {
    return Environment.StopRequested != nullptr && *Environment.StopRequested != 0;
}

std::string FixedText(double value, int decimals) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    return {buffer.data(), result.ptr};
}

std::string RangeCaption(std::uint8_t range) {
    static const std::array<const char*, 4> Captions = {"10 V", "4 V", "1 V", "0.4 V"};
    return Captions[range & 0x03];
}

double InputLimit(std::uint8_t range) {
    return 4095.0 * RangeScale[range & 0x03] / 2.0;
}

TPortChoice ResolvePortChoice(bool simulated, const std::optional<std::string>& port,
                              const std::optional<std::string>& addressText,
                              const std::string& settingsPath) {
    TPortChoice choice;
    if (port) {
        choice.PortName = *port;
    } else if (!simulated) {
        const std::string stored =
            platform::IniFile(settingsPath).ReadString(SettingsSection, "Port", std::string());
        if (stored == "LPT2")
            choice.PortName = stored;
        else if (!stored.empty() && stored != "LPT1")
            choice.Warnings.push_back("the stored port '" + stored + "' (" + settingsPath +
                                      ") is not LPT1 or LPT2; LPT1 is used, as the window does");
    }
    if (addressText) {
        choice.Address = static_cast<std::uint8_t>(ParseInteger(*addressText).Value);
    } else if (!simulated) {
        const std::string stored =
            platform::IniFile(settingsPath).ReadString(SettingsSection, "Address", std::string());
        const TParseResult parsed = ParseInteger(stored);
        if (!stored.empty() && parsed.Position != 0) {
            choice.Warnings.push_back("the stored address '" + stored + "' (" + settingsPath +
                                      ") is not a number; 144 is used, as the window does");
        } else if (!stored.empty()) {
            // The window keeps the low 8 bits, in two's complement.
            choice.Address =
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(parsed.Value) & 0xFF);
            if (parsed.Value < 0 || parsed.Value > 255)
                choice.Warnings.push_back("the stored address '" + stored + "' (" + settingsPath +
                                          ") is not from 0 to 255; " +
                                          FormatInteger(choice.Address) +
                                          " (its low 8 bits) is used, as the window does");
        }
    }
    return choice;
}

void ChooseModule(TTester& tester, const TModuleChoice& choice, std::ostream& err,
                  const std::string& prefix) {
    const TPortChoice resolved = ResolvePortChoice(choice.Simulated, choice.PortName,
                                                   choice.AddressText, tester.SettingsPath());
    for (const std::string& warning : resolved.Warnings)
        err << prefix << warning << '\n' << std::flush;
    tester.Bus.SetPortName(resolved.PortName);
    tester.Address = resolved.Address;
}

int RunCli(const std::vector<std::string>& arguments, TCliEnvironment& environment) {
    std::ostream& out = *environment.Out;
    std::ostream& err = *environment.Err;
    TParsed parsed;
    try {
        parsed = Parse(arguments);
    } catch (const TUsageError& error) {
        err << Program << ": " << error.what() << "\nTry '" << Program << " --help'.\n"
            << std::flush;
        return ExitUsage;
    }
    const TCliOptions& options = parsed.Options;
    if (parsed.Help || parsed.Version) {
        if (parsed.Help)
            out << (options.Command.empty() ? GeneralHelp : CommandHelp.at(options.Command));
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

    platform::PortBackend& backend = environment.Backend(options.Simulated);
    TTester tester(backend, environment.ExecutablePath);
    ChooseModule(tester, {options.Simulated, options.PortName, options.AddressText}, err,
                 std::string(Program) + ": ");
    TCliRun run{environment, options, tester, backend};

    int status = ExitFailure;
    if (options.Command == "doctor") {
        status = RunDoctor(run);
    } else if (OpenPorts(run)) {
        if (options.Command == "scan")
            status = RunScan(run);
        else if (options.Command == "read")
            status = RunRead(run);
        else if (options.Command == "write")
            status = RunWrite(run);
        else if (options.Command == "reset")
            status = RunReset(run);
        else if (options.Command == "selftest")
            status = RunSelfTest(run);
    }
    // Released whatever the command did; releasing a port that was never opened does no harm.
    if (tester.Bus.HoldsDriver())
        tester.Detach();
    if (!run.OutputWritten())
        status = ExitFailure;
    return status;
}
