#include "PortDiagnosis.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr unsigned ReadWrite = 06; // read and write bits of one class (other), shifted for the rest

NodeStatus Lstat(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return {};
    return NodeStatus{true, S_ISCHR(status.st_mode), status.st_uid, status.st_gid,
                      static_cast<unsigned>(status.st_mode & 07777)};
}

// The account is in the group from its next login: as a listed member, or as its primary group.
bool InGroupAtLogin(const AccountDatabase& accounts, const std::string& account, gid_t group) {
    const std::vector<gid_t> groups = accounts.GroupsAtLogin(account);
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

NodeAccess AccessOf(const NodeStatus& node, const UserIdentity& user,
                    const AccountDatabase& accounts) {
    if (!node.Exists || !node.CharacterDevice)
        return NodeAccess::NoNode;
    if (user.Uid == 0)
        return NodeAccess::Yes;
    const auto grants = [&node](unsigned shift) {
        return ((node.Mode >> shift) & ReadWrite) == ReadWrite;
    };
    // The kernel checks one class only: the owner's bits for the owner, else the group's for a
    // member, else the others'.
    if (node.Owner == user.Uid)
        return grants(6) ? NodeAccess::Yes : NodeAccess::No;
    const bool member = user.Gid == node.Group || std::find(user.Groups.begin(), user.Groups.end(),
                                                            node.Group) != user.Groups.end();
    if (member)
        return grants(3) ? NodeAccess::Yes : NodeAccess::No;
    if (grants(0))
        return NodeAccess::Yes;
    if (grants(3) && InGroupAtLogin(accounts, user.Name, node.Group))
        return NodeAccess::AfterNewLogin;
    return NodeAccess::No;
}

RawAccess TryRaw(LinuxSystemCalls& system, std::uint16_t address) {
    const int result = system.Ioperm(address, RawSpan, 1);
    if (result == 0) {
        system.Ioperm(address, RawSpan, 0);
        return RawAccess::Available;
    }
    return result == -ENOSYS ? RawAccess::Unsupported : RawAccess::Refused;
}

// The group Debian's udev gives every ppdev device (mode 0660).
constexpr const char* PortDeviceGroup = "lp";

// Where no device node could be looked at (no kernel port for the LPT, or no ppdev device), what
// the node's group will say once there is one, so that a user outside it hears it now and not
// only after the first remedy. Nothing for root and a member, and nothing where a node of another
// port already tells the user's standing with the group.
std::optional<PortProblem> MembershipProblem(const PortDiagnosis& d,
                                             const DiagnosisSources& sources,
                                             const UserIdentity& user) {
    if (user.Uid == 0)
        return std::nullopt;
    for (const KernelPortReport& report : d.Ports)
        if (report.Node.GroupName == PortDeviceGroup &&
            (report.Node.Access == NodeAccess::No ||
             report.Node.Access == NodeAccess::AfterNewLogin))
            return std::nullopt;
    const AccountDatabase& accounts = AccountsOf(sources);
    const auto group = accounts.GroupId(PortDeviceGroup);
    if (!group)
        return std::nullopt;
    if (user.Gid == *group ||
        std::find(user.Groups.begin(), user.Groups.end(), *group) != user.Groups.end())
        return std::nullopt;
    if (InGroupAtLogin(accounts, user.Name, *group))
        return problem::SessionPredatesGroup(user.Name, PortDeviceGroup);
    return problem::NotInGroupForPorts(user.Name, PortDeviceGroup);
}

// Everything found about one LPT; blocking findings of the chosen LPT make it unusable. The texts
// are the backend's (PortProblems.h): what LinuxPort would say when it opens the port.
void DiagnoseLpt(PortDiagnosis& d, LinuxPort::Lpt lpt, const DiagnosisSources& sources,
                 const UserIdentity& user, std::vector<Finding>& out) {
    const std::size_t i = IndexOf(lpt);
    const std::string name = NameOf(lpt);
    const bool raw = d.Raw[i] == RawAccess::Available;
    const auto add = [&out](Finding::Severity level, std::string subject,
                            const PortProblem& problem) {
        out.push_back(FindingOf(level, std::move(subject), problem));
    };
    const auto block = Finding::Severity::Blocks;
    const auto warn = Finding::Severity::Warns;
    const std::string rawDevice = name + " (" + LinuxPort::RawDevice(lpt) + ")";
    const auto addMembership = [&](Finding::Severity level) {
        if (const auto problem = MembershipProblem(d, sources, user))
            add(level, std::string("group ") + PortDeviceGroup, *problem);
    };

    if (!d.Lpt[i]) {
        // No kernel port for this LPT: raw port I/O where it is allowed. Whether a port answers
        // there is the backend's to find when it opens it.
        if (!d.Modules.ParportSupport)
            add(raw ? warn : block, rawDevice, problem::NoParportKernel());
        else if (!d.ParportTree)
            add(raw ? warn : block, rawDevice,
                raw                                  ? problem::NoDriverRaw()
                : d.Raw[i] == RawAccess::Unsupported ? problem::NoDriverNoPortIo()
                                                     : problem::NoDriverRawRefused());
        else if (raw && !d.Modules.ParportPc)
            add(warn, rawDevice, problem::NoDriverRaw());
        else if (!raw)
            add(block, rawDevice,
                d.Ports.empty() && !d.Modules.ParportPc ? problem::NoPortDriver()
                                                        : problem::NoPortAt(DataAddressOf(lpt)));
        else
            return;
        addMembership(raw ? warn : block);
        return;
    }
    const KernelPortReport* report = nullptr;
    for (const KernelPortReport& r : d.Ports)
        if (r.Port.Number == *d.Lpt[i])
            report = &r;
    if (report == nullptr)
        return;
    const KernelPort& port = report->Port;
    const DeviceNodeReport& node = report->Node;
    const std::string subject = name + " (" + node.Path.string() + ")";

    if (port.NoIoAddress())
        add(warn, subject, problem::UsbAdapter(name, port.Number));
    if (port.ModesKnown && !port.Tristate)
        add(block, subject, problem::NoTristate(port.Modes));

    if (!node.Status.Exists) {
        // The kernel's port driver has the port: ppdev or nothing, also for root.
        add(block, subject, d.Modules.Ppdev ? problem::PpdevNoNode() : problem::PpdevNotLoaded());
        addMembership(block);
    } else if (auto problem = NodeProblem(node, user)) {
        add(block, subject, *problem);
        if (!node.Status.CharacterDevice)
            return;
    }
    if (!report->Holders.Registered.empty())
        add(block, subject,
            problem::ClaimRefused(report->Holders.Registered, sources.DevRoot, d.Modules.Lp));
}

} // namespace

Finding FindingOf(Finding::Severity level, std::string subject, const PortProblem& problem) {
    return {level, std::move(subject), problem.Text, problem.Remedy};
}

DeviceNodeReport ReportNode(const fs::path& path, const DiagnosisSources& sources,
                            const UserIdentity& user) {
    const auto stat = sources.StatNode ? sources.StatNode : Lstat;
    const AccountDatabase& accounts = AccountsOf(sources);
    DeviceNodeReport node;
    node.Path = path;
    node.Status = stat(path);
    node.OwnerName =
        accounts.AccountName(node.Status.Owner).value_or(std::to_string(node.Status.Owner));
    node.GroupName = GroupName(node.Status.Group, accounts);
    node.Access = AccessOf(node.Status, user, accounts);
    return node;
}

std::optional<PortProblem> NodeProblem(const DeviceNodeReport& node, const UserIdentity& user) {
    if (!node.Status.Exists)
        return std::nullopt;
    if (!node.Status.CharacterDevice)
        return problem::NotCharacterDevice();
    const std::string ownership =
        node.OwnerName + ":" + node.GroupName + " mode " + ModeText(node.Status.Mode);
    switch (node.Access) {
    case NodeAccess::Yes:
    case NodeAccess::NoNode:
        return std::nullopt;
    case NodeAccess::AfterNewLogin:
        return problem::SessionPredatesGroup(user.Name, node.GroupName);
    case NodeAccess::No:
        break;
    }
    if (((node.Status.Mode >> 3) & ReadWrite) == ReadWrite)
        return problem::NotInGroup(user.Name, node.GroupName, ownership);
    return problem::NoGroupMayUse(ownership);
}

UserIdentity UserIdentity::OfThisProcess() {
    UserIdentity user;
    user.Uid = ::getuid();
    user.Gid = ::getgid();
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        user.Groups.resize(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, user.Groups.data());
        user.Groups.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    user.Name = NameService().AccountName(user.Uid).value_or(std::to_string(user.Uid));
    return user;
}

PortDiagnosis DiagnosePorts(LinuxSystemCalls& system, const DiagnosisSources& sources,
                            const UserIdentity& user, LinuxPort::Lpt chosen) {
    PortDiagnosis d;
    d.Chosen = chosen;
    const auto loaded = [&](const char* module) { return ModuleLoaded(sources, module); };
    d.Modules = ModulesLoaded{KernelHasParportSupport(sources), loaded("parport"),
                              loaded("parport_pc"), loaded("ppdev"), loaded("lp")};

    const auto ports = ListKernelPorts(sources.ProcRoot);
    d.ParportTree = ports.has_value();
    if (ports) {
        const auto mapped = MapLptPorts(*ports);
        for (const KernelPort& port : *ports) {
            KernelPortReport report;
            report.Port = port;
            report.Node = ReportNode(sources.DevRoot / KernelPortName(port.Number), sources, user);
            report.Holders = ReadPortHolders(sources, port.Number);
            for (const Lpt lpt : BothLpts) {
                const auto& m = mapped[IndexOf(lpt)];
                if (m && m->Number == port.Number)
                    report.UsedAs = lpt;
            }
            d.Ports.push_back(std::move(report));
        }
        for (std::size_t i = 0; i < 2; ++i)
            if (mapped[i])
                d.Lpt[i] = mapped[i]->Number;
    }
    for (const Lpt lpt : BothLpts)
        d.Raw[IndexOf(lpt)] = TryRaw(system, DataAddressOf(lpt));

    const Lpt other = OtherLpt(chosen);
    std::vector<Finding> chosenFindings;
    DiagnoseLpt(d, chosen, sources, user, chosenFindings);
    d.ChosenUsable =
        std::none_of(chosenFindings.begin(), chosenFindings.end(),
                     [](const Finding& f) { return f.Level == Finding::Severity::Blocks; });
    std::vector<Finding> otherFindings;
    DiagnoseLpt(d, other, sources, user, otherFindings);
    // What keeps the other port from working does not stop this one.
    for (Finding& f : otherFindings)
        f.Level = Finding::Severity::Warns;
    d.Findings = std::move(chosenFindings);
    d.ChosenFindings = d.Findings.size();
    // Module-wide findings (no driver at all) would come twice; keep the first.
    for (Finding& f : otherFindings) {
        const bool repeated =
            std::any_of(d.Findings.begin(), d.Findings.end(), [&f](const Finding& g) {
                return g.Subject == f.Subject && g.Text == f.Text;
            });
        if (!repeated)
            d.Findings.push_back(std::move(f));
    }
    return d;
}

std::string ModeText(unsigned mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

TurnaroundCheck CheckDataLineTurnaround(PortBackend& port, LinuxPort::Lpt lpt) {
    // The control register at rest, then at rest with the data lines as inputs. Auto line feed
    // stays high, so no module answers.
    constexpr std::uint8_t Rest = ControlBits::Rest;
    constexpr std::uint8_t RestInputs = ControlBits::Rest | ControlBits::DataInput;
    TurnaroundCheck check;
    check.Written = {0x55, 0xAA};
    for (std::size_t k = 0; k < check.Written.size(); ++k) {
        port.WritePort(ControlAddressOf(lpt), Rest);
        port.WritePort(DataAddressOf(lpt), check.Written[k]);
        port.WritePort(ControlAddressOf(lpt), RestInputs);
        check.Read[k] = port.ReadPort(DataAddressOf(lpt));
        port.WritePort(ControlAddressOf(lpt), Rest);
        if (check.Read[k] != check.Written[k])
            check.LinesTurn = true;
    }
    return check;
}

std::optional<Finding> TurnaroundFinding(const TurnaroundCheck& check, LinuxPort::Lpt lpt,
                                         LinuxPort::Access via) {
    if (check.LinesTurn)
        return std::nullopt;
    Finding finding;
    finding.Level = Finding::Severity::Blocks;
    finding.Subject = NameOf(lpt);
    finding.Text = "the port keeps driving its data lines when told to turn them to inputs (it "
                   "read back " +
                   HexText(check.Read[0]) + " and " + HexText(check.Read[1]) +
                   " as written), so every read gives the port's own latch, never the module";
    if (via == LinuxPort::Access::Raw)
        finding.Remedy = "raw port I/O leaves an ECP port in the mode the firmware set: load the "
                         "port driver, which sets it to PS/2 mode, and use ppdev (sudo modprobe "
                         "-a parport_pc ppdev), or set the port to bidirectional (PS/2) or EPP in "
                         "the firmware setup";
    else
        finding.Remedy = "set the port to bidirectional (PS/2), EPP or ECP in the firmware setup";
    return finding;
}

} // namespace platform
