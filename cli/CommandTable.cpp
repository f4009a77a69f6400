// The table of korvan12-cli's commands: a command's summary, help, options, formats, the check of
// its arguments and the function that runs it, in one entry.
#include "CliCommands.h"

#include <algorithm>

namespace {

const char* const GeneralHelpHead = R"(Usage: korvan12-cli COMMAND [OPTION]... [ARGUMENT]
Drives a KORVAN-12 module on a printer port from a script, a production test or a remote shell.

Commands:
)";

const char* const GeneralHelpTail = R"(
Options of every command:
      --sim               use the simulated module (LPT1, address 144) instead of the ports
      --sim-modules LIST  the simulated bench with modules at these addresses instead (implies
                          --sim): multiples of 4 from 0 to 248, separated by commas, such as
                          144,48; the command's module is the first unless --address is given
      --port LPT1|LPT2    the printer port (default: the stored setting, else LPT1)
      --address N         the module address, 0 to 255, decimal or $hex/0xhex (default: the
                          stored setting, else 144)
      --input A|B         the input (default A)
      --in-range 10|4|1|0.4   the input range in volts (default 10)
      --out-range 10|4|1|0.4  the output range in volts (default 10)
  -h, --help              show the help of a command, or this help
      --version           show the version

Every command that addresses the module (read, write, reset, selftest) first writes the control
byte that the options stand for (read --channels: each module's, on its first access in the
run): the control register cannot be read back. Only write, reset and
selftest write the output. The stored settings (korvan12.ini beside the program) are read, never
written.

Exit status: 0 success, 1 failure (no module, a failed check), 2 a wrong command line.
Run 'korvan12-cli COMMAND --help' for the options of a command.
)";

// write takes its count as the one word after the command, or --volts instead.
std::string CheckWriteArguments(const TCliOptions& options) {
    if (options.Volts.has_value() == !options.Arguments.empty())
        return "write needs either a COUNT or --volts V";
    if (options.Arguments.size() > 1)
        return "write takes one COUNT";
    return {};
}

// Every other command takes no word after it.
std::string CheckNoArguments(const TCliOptions& options) {
    if (!options.Arguments.empty())
        return options.Command + " takes no argument '" + options.Arguments.front() + "'";
    return {};
}

} // namespace

const std::vector<TCliCommand>& CliCommandTable() {
    static const std::vector<TCliCommand> Table = {
        {"scan",
         "look for modules at every candidate address of both printer ports",
         R"(Usage: korvan12-cli scan [--format text|json|channels] [--all] [--sim]
Reads the identification byte of every candidate address (0, 4, ..., 248) on LPT1 and on LPT2,
as the window's Find module does, and prints port, address and identification byte of each
address where a module answers (244). Writes no register.

      --format text|json  a table (default), or a JSON array of {"port", "address", "id",
                          "module"}
      --format channels   both inputs of every module that answers on the chosen port, as
                          read --channels takes them: 48A,48B,144A,144B
      --all               print every candidate, not only the answering ones

Exit status: 0 when at least one module answers, 1 when none does, 2 a wrong command line.
)",
         {"--format", "--all"},
         {"text", "json", "channels"},
         CheckNoArguments,
         TPortNeed::Either,
         RunScan},
        {"read",
         "read the input, once or as a run of samples",
         R"(Usage: korvan12-cli read [--samples N | --duration S] [--interval MS]
                         [--format text|csv|jsonl] [--plot FILE] [common options]
       korvan12-cli read --channels LIST [--settle MS] [the same options]
Writes the control byte, then reads the input as the window's timer does. Never writes the output.

      --samples N         take N samples (default 1); 0 samples until stopped
      --duration S        sample for S seconds
      --interval MS       milliseconds between samples (default 500); 0 reads as fast as the
                          bus goes
      --format text       the window's three texts: identification byte, count, voltage (default)
      --format csv        a header, then seconds since start (to the microsecond),
                          identification byte, count, signed volts (empty when over range) and
                          overrange (0 or 1)
      --format jsonl      one JSON object per sample with the same fields
      --plot FILE         draw the run when it ends: FILE.png or FILE.svg

      --channels LIST     scan a list of channels instead of one input: 144A,144B:4,48A:0.4,
                          each a module address (0, 4, ..., 248), its input A or B, and
                          optionally ':' and its input range (default --in-range); --input
                          cannot be given with it. Each scan reads the channels in order, one
                          row per reading with two more fields, channel (144A) and range (10);
                          --samples counts scans and --interval is between their starts. The
                          modules are checked first: a list with one that does not answer is
                          refused and nothing is read
      --settle MS         with --channels: milliseconds to wait after a channel switches its
                          module's input or range before reading it (default 0)

A scan knows a module's control byte only from what it wrote: its first access to each module
writes the whole control byte, with the output range of --out-range (default 10 V), and after
that a control write only where a channel needs another input or range. It never writes an
output count. Every reading carries its own time, so the times show the skew inside a scan.

Samples keep to a schedule from the start. A run that falls behind (the machine busy, the process
stopped) takes the next sample when it can and skips the ones it missed: the times jump over the
gap, no row is made up, and a line on standard error says at the end how many were skipped.

Each line is flushed when written. Ctrl-C or SIGTERM ends the run after the current sample (its
line written whole, also into a full pipe), releases the port and exits as a normal end. A progress
line goes to standard error when it is a terminal (and standard output is not) and the run is
longer than a few seconds.

Exit status: 0, or 1 when a sample lacked the module's identification byte (244).
)",
         {"--samples", "--duration", "--interval", "--format", "--plot", "--channels", "--settle"},
         {"text", "csv", "jsonl"},
         CheckNoArguments,
         TPortNeed::Chosen,
         RunRead},
        {"write",
         "set the output count, or the count nearest a voltage",
         R"(Usage: korvan12-cli write COUNT [common options]
       korvan12-cli write --volts V [common options]
Writes the control byte, then the output count, and prints the output voltage.

  COUNT                   0 to 4095, decimal or $hex/0xhex; 2048 is 0 V
      --volts V           the count nearest V volts in the output range; a voltage outside
                          the range is refused

Exit status: 0, 1 when no module answers (the output is then not written), 2 a wrong command line.
)",
         {"--volts"},
         {},
         CheckWriteArguments,
         TPortNeed::Chosen,
         RunWrite},
        {"reset",
         "put the module into its defaults (the window's Reset)",
         R"(Usage: korvan12-cli reset [common options]
Writes the control byte, then makes the register writes of the window's Reset: both ranges 10 V,
input A, output count 2048. Prints the output voltage.

Exit status: 0, 1 when no module answers (nothing but the control byte is then written).
)",
         {},
         {},
         CheckNoArguments,
         TPortNeed::Chosen,
         RunReset},
        {"selftest",
         "check the output against input B through a loopback wire",
         R"(Usage: korvan12-cli selftest [--tolerance COUNTS] [--plot FILE] [common options]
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
)",
         {"--tolerance", "--plot"},
         {},
         CheckNoArguments,
         TPortNeed::Chosen,
         RunSelfTest},
        {"doctor",
         "tell what stands between this user and the printer ports",
         R"(Usage: korvan12-cli doctor [--port LPT1|LPT2] [--address N] [--sim]
Tells what stands between this user and the printer ports, with the remedy for each: the kernel
modules, the device files and their owner, group and mode, this user's groups, who holds the port,
raw port access, and whether a module answers at the chosen port and address.

Exit status: 0 when the chosen port is usable, 1 when it is not.
)",
         {},
         {},
         CheckNoArguments,
         TPortNeed::OwnCheck,
         RunDoctor},
    };
    return Table;
}

const TCliCommand* FindCliCommand(const std::string& name) {
    for (const TCliCommand& command : CliCommandTable())
        if (name == command.Name)
            return &command;
    return nullptr;
}

std::string GeneralHelpText() {
    std::string text = GeneralHelpHead;
    for (const TCliCommand& command : CliCommandTable()) {
        std::string name = command.Name;
        name.resize(std::max<std::size_t>(name.size() + 1, 11), ' ');
        text += "  " + name + command.Summary + '\n';
    }
    return text + GeneralHelpTail;
}
