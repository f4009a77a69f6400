#include "DiagnosisReport.h"

#include <cstdio>

namespace platform {

namespace {

std::string Loaded(bool loaded) {
    return loaded ? "loaded" : "not loaded";
}

std::string AccessText(const DeviceNodeReport& node) {
    switch (node.Access) {
    case NodeAccess::Yes:
        return "you can open it";
    case NodeAccess::AfterNewLogin:
        return "you are in group " + node.GroupName + " from your next login";
    case NodeAccess::No:
        return "you are not in group " + node.GroupName;
    case NodeAccess::NoNode:
        break;
    }
    return "no device node";
}

std::string RawText(RawAccess access) {
    switch (access) {
    case RawAccess::Available:
        return "available";
    case RawAccess::Refused:
        return "refused";
    case RawAccess::Unsupported:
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

std::string HoldersText(const PortHolders& holders) {
    if (!holders.Known)
        return "unknown (the kernel's device list cannot be read)";
    if (holders.Registered.empty())
        return "nobody";
    std::string text;
    for (std::size_t i = 0; i < holders.Registered.size(); ++i)
        text += (i == 0 ? "" : ", ") + holders.Registered[i] +
                (holders.Registered[i] == holders.Active ? " (claimed now)" : "");
    return text;
}

} // namespace

PortReport ReportOf(const PortDiagnosis& diagnosis) {
    PortReport report;
    std::vector<std::string>& lines = report.Lines;
    const ModulesLoaded& modules = diagnosis.Modules;
    lines.push_back("kernel modules: parport " + Loaded(modules.Parport) + ", parport_pc " +
                    Loaded(modules.ParportPc) + ", ppdev " + Loaded(modules.Ppdev) + ", lp " +
                    Loaded(modules.Lp));
    if (!diagnosis.ParportTree)
        lines.emplace_back("kernel ports: none (no parport driver)");
    else if (diagnosis.Ports.empty())
        lines.emplace_back("kernel ports: none");
    for (const KernelPortReport& port : diagnosis.Ports) {
        std::string line =
            KernelPortName(port.Port.Number) + ": base " + KernelHexText(port.Port.Base);
        if (port.UsedAs)
            line += std::string(", used as ") + NameOf(*port.UsedAs);
        lines.push_back(line);
        const DeviceNodeReport& node = port.Node;
        line = "  " + node.Path.string() + ": ";
        if (node.Status.Exists && node.Status.CharacterDevice)
            line += "owner " + node.OwnerName + ", group " + node.GroupName + ", mode " +
                    ModeText(node.Status.Mode) + "; ";
        lines.push_back(line + AccessText(node));
        lines.push_back("  held by: " + HoldersText(port.Holders));
    }
    std::string raw = "raw port I/O:";
    for (const Lpt lpt : BothLpts)
        raw += std::string(lpt == Lpt::Lpt1 ? " " : ", ") + NameOf(lpt) + ' ' +
               RawText(diagnosis.Raw[IndexOf(lpt)]);
    lines.push_back(raw);

    report.Findings = diagnosis.Findings;
    report.ChosenFindings = diagnosis.ChosenFindings;
    report.ChosenUsable = diagnosis.ChosenUsable;
    return report;
}

void AddOpening(PortReport& report, Lpt chosen, const LinuxPort::PortStatus& status,
                PortBackend& port) {
    const std::string chosenName = NameOf(chosen);
    report.Opened = status.Via != LinuxPort::Access::None;
    report.Lines.push_back(chosenName +
                           " opened: " + (report.Opened ? status.Device : std::string("no")));
    if (status.Problem)
        report.AddChosenFinding(FindingOf(Finding::Severity::Blocks,
                                          chosenName + " (" + status.ProblemDevice + ")",
                                          *status.Problem));
    if (report.Opened)
        if (auto finding =
                TurnaroundFinding(CheckDataLineTurnaround(port, chosen), chosen, status.Via))
            report.AddChosenFinding(*finding);
}

} // namespace platform
