// doctor: the diagnosis of the printer ports, then the port opened as the tester opens it and the
// module asked for its identification byte.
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

std::string ModeText(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777U);
    return text;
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

std::string HexText(unsigned long value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

std::string LptName(LinuxPort::Lpt lpt) {
    return LinuxPort::NameOf(lpt);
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
    if (run.Options.Simulated) {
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

    const LinuxPort::Lpt chosen =
        tester.Bus.PortName() == "LPT2" ? LinuxPort::Lpt::Lpt2 : LinuxPort::Lpt::Lpt1;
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
        text += "parport" + std::to_string(port.Port.Number) + ": base " + HexText(port.Port.Base);
        if (port.UsedAs)
            text += ", used as " + LptName(*port.UsedAs);
        text += '\n';
        const platform::DeviceNodeReport& node = port.Node;
        text += "  " + node.Path.string() + ": ";
        if (node.Status.Exists && node.Status.CharacterDevice)
            text += "owner " + node.OwnerName + ", group " + node.GroupName + ", mode " +
                    ModeText(node.Status.Mode) + "; ";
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
    text += "raw port I/O: LPT1 " + RawText(diagnosis.Raw[0]) + ", LPT2 " +
            RawText(diagnosis.Raw[1]) + '\n';

    // The backend's own open, as the tester makes it, has the last word on whether the port can be
    // opened; every blocking finding still stands against it.
    tester.OpenPort();
    bool opened = true;
    const auto opening =
        run.Environment.PortStatus ? run.Environment.PortStatus(chosen) : std::nullopt;
    if (opening) {
        const LinuxPort::PortStatus& status = *opening;
        opened = status.Via != LinuxPort::Access::None;
        text += LptName(chosen) + " opened: " + (opened ? status.Device : std::string("no")) + '\n';
        if (status.Problem)
            diagnosis.AddChosenFinding(platform::FindingOf(
                platform::Finding::Severity::Blocks,
                LptName(chosen) + " (" + status.ProblemDevice + ")", *status.Problem));
        if (opened) {
            const platform::TurnaroundCheck check =
                platform::CheckDataLineTurnaround(run.Backend, chosen);
            if (auto finding = platform::TurnaroundFinding(check, chosen, status.Via))
                diagnosis.AddChosenFinding(*finding);
        }
    }
    const bool usable = opened && diagnosis.ChosenUsable;
    const std::uint8_t id = tester.Identify();
    text += "module at " + where + ": " + (id == ModuleIdByte ? "answers" : "does not answer") +
            " (identification byte " + FormatInteger(id) + ")\n";

    for (const platform::Finding& finding : diagnosis.Findings)
        PrintFinding(text, finding);
    text += usable ? "usable: " + LptName(chosen) + '\n' : "not usable: " + LptName(chosen) + '\n';
    run.Out() << text << std::flush;
    return usable ? ExitSuccess : ExitFailure;
}
