// doctor: the diagnosis of the printer ports, then the port opened as the tester opens it and, when
// it opened, the module asked for its identification byte.
#include "CliCommands.h"
#include "LinuxPort.h"
#include "Module.h"

#include <cstdio>
#include <optional>

namespace {

using platform::LinuxPort;

std::string Loaded(bool loaded) {
    return loaded ? "loaded" : "not loaded";
}

std::string AccessText(const platform::DeviceNodeReport& node) {
    switch (node.Access) {
    case platform::NodeAccess::Yes:
        return "you can open it";
    case platform::NodeAccess::AfterNewLogin:
        return "you are in group " + node.GroupName + " from your next login";
    case platform::NodeAccess::No:
        return "you are not in group " + node.GroupName;
    case platform::NodeAccess::NoNode:
        break;
    }
    return "no device node";
}

std::string RawText(platform::RawAccess access) {
    switch (access) {
    case platform::RawAccess::Available:
        return "available";
    case platform::RawAccess::Refused:
        return "refused";
    case platform::RawAccess::Unsupported:
        break;
    }
    return "not supported on this system";
}

// A kernel port's base in lower case, as the kernel's own messages write it ("parport0: PC-style at
// 0x3bc"), so that the line can be found beside them; the port's own messages use HexText.
std::string KernelHexText(unsigned long value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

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
        const std::uint8_t id = tester.Identify();
        run.Out() << "simulated port: no printer port, driver or permission is needed\n"
                  << "module at " << where << ": "
                  << (id == ModuleIdByte ? "answers" : "does not answer")
                  << " (identification byte " << FormatInteger(id) << ")\n"
                  << "usable: the simulated " << tester.Bus.PortName() << '\n'
                  << std::flush;
        return ExitSuccess;
    }
    if (!run.Environment.Diagnose) {
        run.Error("doctor: the printer-port diagnosis is not available in this build");
        return ExitFailure;
    }

    const platform::Lpt chosen = platform::LptNamed(tester.Bus.PortName());
    const std::string chosenName = platform::NameOf(chosen);
    platform::PortDiagnosis diagnosis = run.Environment.Diagnose(chosen);

    std::string text;
    const auto& modules = diagnosis.Modules;
    text += "kernel modules: parport " + Loaded(modules.Parport) + ", parport_pc " +
            Loaded(modules.ParportPc) + ", ppdev " + Loaded(modules.Ppdev) + ", lp " +
            Loaded(modules.Lp) + '\n';
    if (!diagnosis.ParportTree)
        text += "kernel ports: none (no parport driver)\n";
    else if (diagnosis.Ports.empty())
        text += "kernel ports: none\n";
    for (const platform::KernelPortReport& port : diagnosis.Ports) {
        text +=
            platform::KernelPortName(port.Port.Number) + ": base " + KernelHexText(port.Port.Base);
        if (port.UsedAs)
            text += std::string(", used as ") + platform::NameOf(*port.UsedAs);
        text += '\n';
        const platform::DeviceNodeReport& node = port.Node;
        text += "  " + node.Path.string() + ": ";
        if (node.Status.Exists && node.Status.CharacterDevice)
            text += "owner " + node.OwnerName + ", group " + node.GroupName + ", mode " +
                    platform::ModeText(node.Status.Mode) + "; ";
        text += AccessText(node) + '\n';
        text += "  held by: ";
        if (!port.Holders.Known)
            text += "unknown (the kernel's device list cannot be read)";
        else if (port.Holders.Registered.empty())
            text += "nobody";
        else
            for (std::size_t i = 0; i < port.Holders.Registered.size(); ++i)
                text += (i == 0 ? "" : ", ") + port.Holders.Registered[i] +
                        (port.Holders.Registered[i] == port.Holders.Active ? " (claimed now)" : "");
        text += '\n';
    }
    text += "raw port I/O:";
    for (const platform::Lpt lpt : platform::BothLpts)
        text += std::string(lpt == platform::Lpt::Lpt1 ? " " : ", ") + platform::NameOf(lpt) + ' ' +
                RawText(diagnosis.Raw[platform::IndexOf(lpt)]);
    text += '\n';

    // The backend's own open, as the tester makes it, has the last word on whether the port can be
    // opened; every blocking finding still stands against it.
    tester.OpenPort();
    bool opened = true;
    const auto opening =
        run.Environment.PortStatus ? run.Environment.PortStatus(chosen) : std::nullopt;
    if (opening) {
        const LinuxPort::PortStatus& status = *opening;
        opened = status.Via != LinuxPort::Access::None;
        text += chosenName + " opened: " + (opened ? status.Device : std::string("no")) + '\n';
        if (status.Problem)
            diagnosis.AddChosenFinding(platform::FindingOf(
                platform::Finding::Severity::Blocks, chosenName + " (" + status.ProblemDevice + ")",
                *status.Problem));
        if (opened) {
            const platform::TurnaroundCheck check =
                platform::CheckDataLineTurnaround(run.Backend, chosen);
            if (auto finding = platform::TurnaroundFinding(check, chosen, status.Via))
                diagnosis.AddChosenFinding(*finding);
        }
    }
    const bool usable = opened && diagnosis.ChosenUsable;
    // A port that did not open reads 0xFF whatever is there: asking it would blame a module that
    // was never reached.
    if (opened) {
        const std::uint8_t id = tester.Identify();
        text += "module at " + where + ": " + (id == ModuleIdByte ? "answers" : "does not answer") +
                " (identification byte " + FormatInteger(id) + ")\n";
    } else {
        text += "module at " + where + ": not looked for (" + chosenName + " was not opened)\n";
    }

    for (const platform::Finding& finding : diagnosis.Findings)
        PrintFinding(text, finding);
    text += usable ? "usable: " + chosenName + '\n' : "not usable: " + chosenName + '\n';
    run.Out() << text << std::flush;
    return usable ? ExitSuccess : ExitFailure;
}
