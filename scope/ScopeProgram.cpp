#include "ScopeProgram.h"

#include "ExecutablePath.h"
#include "MainWiring.h"
#include "RemoteSource.h"
#include "ScopeLook.h"
#include "ScopeSettings.h"
#include "ScopeWindow.h"
#include "Tester.h"
#include "korvan12.xpm"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <iostream>
#include <memory>

namespace {

constexpr const char* Program = "korvan12-scope";

} // namespace

const char* const ScopeHelp =
    "Usage: korvan12-scope [--sim] [--sim-modules LIST] [--port LPT1|LPT2] [--address N]\n"
    "                      [--connect HOST[:PORT]] [--channels LIST]\n"
    "\n"
    "The KORVAN-12 module's input as a live trace: roll, stop, single-shot trigger, cursors,\n"
    "measurements, export as CSV, PNG or SVG.\n"
    "\n"
    "  --sim                  the simulated module (LPT1, address 144; input A carries a sine)\n"
    "  --sim-modules LIST     the simulated bench with modules at these addresses (multiples\n"
    "                         of 4 from 0 to 248, such as 144,48); the view's module is the\n"
    "                         first unless --address is given; implies --sim\n"
    "  --port LPT1|LPT2       the printer port (default: as the tester's settings say)\n"
    "  --address N            the module address, 0 to 255 (decimal, $hex or 0xhex)\n"
    "  --connect HOST[:PORT]  the samples of a running korvan12-scpi (port 5025 by default)\n"
    "  --channels LIST        a trace per channel, scanned in order: 144A,144B:4,48A:0.4 (the\n"
    "                         module address, input A or B, optionally ':' and its range;\n"
    "                         10 V where none is given)\n"
    "  --help, --version\n"
    "\n"
    "Keys: Space run/stop, T single capture, C cursors, 1/2 and arrows move them, +/- span,\n"
    "Ctrl+E export shown, Ctrl+Shift+E export history, Ctrl+C copy picture, Ctrl+Q quit.\n"
    "The view's own settings are kept in ~/.config/korvan12-scope/korvan12-scope.ini.\n";

TScopeOptions ParseScopeOptions(const std::vector<std::string>& arguments) {
    TScopeOptions options;
    const TOptionTable own = {
        {"--connect", "", true,
         [&](const std::string& where) {
             if (where.empty() || where.front() == ':')
                 throw TUsageError("--connect must name a host, as HOST or HOST:PORT, not '" +
                                   where + "'");
             options.Connect = where;
         }},
        {"--channels", "", true,
         [&](const std::string& list) {
             TChannelList channels = ParseChannelList(list, Range10V);
             if (!channels.Problem.empty())
                 throw TUsageError("--channels: " + channels.Problem);
             options.Channels = std::move(channels.Channels);
         }},
        {"--help", "-h", false, [&](const std::string&) { options.Help = true; }},
        {"--version", "", false, [&](const std::string&) { options.Version = true; }},
    };
    // The live view has always let "--sim=..." and its friends without a value pass.
    TOptionGrammar grammar;
    grammar.RefuseFlagValue = false;
    ReadOptions(arguments, Joined(ModuleOptionTable(options.Module), own), grammar);
    if (options.Connect &&
        (options.Module.Simulated || options.Module.Port || options.Module.Address))
        throw TUsageError("--connect takes the samples from the server: no --sim, --port or "
                          "--address with it");
    return options;
}

int RunScopeProgram(int argc, char** argv) {
    std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    TScopeOptions options;
    try {
        options = ParseScopeOptions(arguments);
    } catch (const TUsageError& error) {
        ReportUsageError(std::cerr, Program, error);
        return 2;
    }
    if (options.Help) {
        std::cout << ScopeHelp << std::flush;
        return 0;
    }
    if (options.Version) {
        std::cout << Program << ' ' << KORVAN_VERSION << '\n' << std::flush;
        return 0;
    }

    // Qt is given the program's name alone: its own options may not change the window.
    int toolkitArgc = 1;
    char fallback[] = "korvan12-scope";
    char* toolkitArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallback, nullptr};
    QApplication application(toolkitArgc, toolkitArgv);
    // The application owns its style.
    auto* style = new TScopeStyle();
    style->setParent(&application);
    QApplication::setStyle(style);
    QApplication::setApplicationName(QString::fromLatin1(Program));
    QApplication::setDesktopFileName(QStringLiteral("korvan12-scope"));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("korvan12"), QIcon(QPixmap(korvan12_xpm))));

    const std::string settingsPath = ScopeSettingsPath();
    const TScopeSettings settings = ReadScopeSettings(settingsPath);
    const TModuleSettings module{settings.Input, settings.Range, settings.OutputRange};

    TProgramBackends backends(Program);
    std::unique_ptr<TScopeSource> source;
    QString suffix;
    std::unique_ptr<TTester> tester;
    if (options.Connect) {
        auto remote = std::make_unique<TRemoteSource>(*options.Connect, module, settings.Interval);
        remote->ShowChannels(options.Channels);
        source = std::move(remote);
    } else {
        platform::PortBackend& backend = backends.For(options.Module);
        // The tester's settings are read beside the program, as every program of the bench reads
        // them, and never written.
        tester = std::make_unique<TTester>(backend, platform::ExecutablePath());
        ChooseModule(*tester, options.Module, std::cerr, std::string(Program) + ": ");
        if (options.Channels.empty())
            source = std::make_unique<TLocalSource>(*tester, module, settings.Interval);
        else
            source = std::make_unique<TLocalSource>(*tester, module, settings.Interval,
                                                    options.Channels);
        if (options.Module.Simulated)
            suffix = QStringLiteral(" (simulated)");
    }

    TScopeWindow window(std::move(source), settingsPath, suffix);
    // SIGINT and SIGTERM close the window as its close button does: the port is released and the
    // view's settings kept.
    const platform::RunControl stop = CatchStopSignals();
    QTimer stopCheck;
    QObject::connect(&stopCheck, &QTimer::timeout, &window, [&window, &stop] {
        if (stop.Stopping())
            window.close();
    });
    stopCheck.start(100);
    window.show();
    const int status = QApplication::exec();
    // The port is released by now. One line for the terminal it was started from (a script, a
    // remote shell): what was read, and that nothing is held any more.
    if (!options.Connect && !window.Kept().Empty()) {
        const TScopeSample& last = window.Kept().Newest();
        const TSourceStatus ended = window.SourceOf().Status();
        std::cerr << Program << ": released " << ended.Where << " after " << ended.Taken
                  << " samples; the last: input " << (ended.Input == InputB ? "B " : "A ")
                  << (last.Reading.Overrange ? std::string("overrange")
                                             : FormatVolts(last.Reading.Volts) + " V")
                  << '\n'
                  << std::flush;
    }
    return status;
}
