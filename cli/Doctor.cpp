// doctor: the diagnosis of the printer ports, then the port opened as the tester opens it and, when
// it opened, the module asked for its identification byte.
#include "CliCommands.h"

#include <optional>

namespace {

void PrintFinding(std::string& text, const platform::Finding& finding) {
    text += std::string("  ") +
            (finding.Level == platform::Finding::Severity::Blocks ? "problem: " : "warning: ") +
            finding.Subject + ": " + finding.Text + '\n';
    if (!finding.Remedy.empty())
        text += "    remedy: " + finding.Remedy + '\n';
}

} // namespace

int RunDoctor(TCliRun& run) {
    TTester& tester = run.Tester;
    const std::string where = run.Where();
    if (run.Options.Module.Simulated) {
        tester.OpenPort();
        const TModuleCheck check = tester.CheckModule();
        run.Out() << "simulated port: no printer port, driver or permission is needed\n"
                  << "module at " << where << ": "
                  << (check.Answers ? "answers" : "does not answer") << " (identification byte "
                  << FormatInteger(check.IdByte) << ")\n"
                  << "usable: the simulated " << tester.PortName() << '\n'
                  << std::flush;
        return ExitSuccess;
    }
    const platform::Lpt chosen = tester.Port();
    const std::string chosenName = platform::NameOf(chosen);
    std::optional<platform::PortReport> report = run.Backend.Diagnose(chosen);
    if (!report) {
        run.Error("doctor: the printer-port diagnosis is not available in this build");
        return ExitFailure;
    }

    // The backend's own open, as the tester makes it, has the last word on whether the port can be
    // opened; every blocking finding still stands against it.
    tester.OpenPort();
    run.Backend.ExamineOpened(chosen, *report);
    std::string text;
    for (const std::string& line : report->Lines)
        text += line + '\n';
    const bool opened = report->Opened;
    const bool usable = report->Usable();
    // A port that did not open reads 0xFF whatever is there: asking it would blame a module that
    // was never reached.
    if (opened) {
        const TModuleCheck check = tester.CheckModule();
        text += "module at " + where + ": " + (check.Answers ? "answers" : "does not answer") +
                " (identification byte " + FormatInteger(check.IdByte) + ")\n";
    } else {
        text += "module at " + where + ": not looked for (" + chosenName + " was not opened)\n";
    }

    for (const platform::Finding& finding : report->Findings)
        PrintFinding(text, finding);
    text += usable ? "usable: " + chosenName + '\n' : "not usable: " + chosenName + '\n';
    run.Out() << text << std::flush;
    return usable ? ExitSuccess : ExitFailure;
}
