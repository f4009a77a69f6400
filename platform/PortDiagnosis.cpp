/*
 * Finds out what stands between a user and the two printer ports, and words it as findings with
 * remedies. DiagnosePorts collects the facts into one PortDiagnosis (modules, kernel ports, device
 * nodes, holders, a raw I/O probe) and only then lets DiagnoseLpt judge them, once for the chosen
 * port and once for the other. Blocking findings of the chosen port alone decide whether it counts
 * as usable. CheckDataLineTurnaround and TurnaroundFinding form a second stage for an open port:
 * the first exercises the registers, the second turns its result into a finding.
 */
#include "PortDiagnosis.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Data, status and control registers, which lie next to each other from the data address on.
constexpr unsigned long RawSpan = 3;

constexpr unsigned ReadWrite = 06; // read and write bits of one class (other), shifted for the rest

std::size_t IndexOf(LinuxPort::Lpt lpt) {
    return lpt == LinuxPort::Lpt::Lpt1 ? 0 : 1;
}

std::string Hex(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%lX", value);
    return text;
}

// The mask leaves at most four octal digits, so a mode of 0660 is written "0660", and a
// set-user-id or sticky bit shows in the first digit.
std::string Octal(unsigned mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

// Uses lstat, not stat, so a symbolic link is reported as itself and fails the character device
// test even when it points to a device. A failed call, whatever the cause, gives a default
// NodeStatus.
NodeStatus Lstat(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return {};
    return NodeStatus{true, S_ISCHR(status.st_mode), status.st_uid, status.st_gid,
                      static_cast<unsigned>(status.st_mode & 07777)};
}

// One line of an account database (name:password:id:...), split at its colons.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ':'))
        fields.push_back(field);
    // getline yields no empty last field, so "lp:x:7:" would split into three; this adds the
    // fourth, the empty member list.
    if (!line.empty() && line.back() == ':')
        fields.emplace_back();
    return fields;
}

// The digits are checked first because stoul alone would accept leading blanks, a sign and
// trailing text, as in "-1" or "12x". Empty text and a number too large for unsigned long give
// nothing.
std::optional<unsigned long> Number(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    try {
        return std::stoul(text);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

// Members holds only the accounts listed on the group's line. An account that has the group as its
// primary one need not be there, so membership is asked through InGroupAtLogin.
struct Group {
    std::string Name;
    gid_t Id = 0;
    std::vector<std::string> Members;
};

// A file that cannot be opened gives an empty list, and a line with fewer than three fields or a
// malformed id is passed over. "lp:x:7:user1,user2" gives the name lp, the id 7 and two members.
std::vector<Group> ReadGroups(const fs::path& file) {
    std::vector<Group> groups;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto fields = Fields(line);
        if (fields.size() < 3)
            continue;
        const auto id = Number(fields[2]);
        if (!id)
            continue;
        Group group{fields[0], static_cast<gid_t>(*id), {}};
        // A line that stops after the id still counts as a group, one with no members.
        if (fields.size() > 3) {
            std::istringstream members(fields[3]);
            std::string member;
            while (std::getline(members, member, ','))
                if (!member.empty())
                    group.Members.push_back(member);
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

struct Account {
    std::string Name;
    uid_t Id = 0;
    gid_t PrimaryGroup = 0;
};

// Needs the first four fields of a line: name, password, user id and primary group id. A line
// where either id is not a plain number is skipped, and an unreadable file gives no accounts.
std::vector<Account> ReadAccounts(const fs::path& file) {
    std::vector<Account> accounts;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto fields = Fields(line);
        if (fields.size() < 4)
            continue;
        const auto uid = Number(fields[2]);
        const auto gid = Number(fields[3]);
        if (uid && gid)
            accounts.push_back({fields[0], static_cast<uid_t>(*uid), static_cast<gid_t>(*gid)});
    }
    return accounts;
}

// Both account files as read once for a diagnosis. Lookups run in file order, so the first entry
// for an id gives the name.
struct Databases {
    std::vector<Group> Groups;
    std::vector<Account> Accounts;

    std::string GroupName(gid_t id) const {
        for (const Group& g : Groups)
            if (g.Id == id)
                return g.Name;
        // An id without an entry is shown as its number, so the messages can still name an owner
        // or group.
        return std::to_string(id);
    }
    std::string AccountName(uid_t id) const {
        for (const Account& a : Accounts)
            if (a.Id == id)
                return a.Name;
        return std::to_string(id);
    }
    // The account is in the group at its next login: as a listed member, or as its primary group.
    bool InGroupAtLogin(const std::string& account, gid_t group) const {
        for (const Account& a : Accounts)
            if (a.Name == account && a.PrimaryGroup == group)
                return true;
        for (const Group& g : Groups)
            if (g.Id == group &&
                std::find(g.Members.begin(), g.Members.end(), account) != g.Members.end())
                return true;
        return false;
    }
};

// Predicts from the mode bits whether the user could open the node for both reading and writing.
// For a node of root:lp with mode 0660, a user whose session lacks lp but whom the group file
// lists there gets AfterNewLogin; one not listed gets No.
NodeAccess AccessOf(const NodeStatus& node, const UserIdentity& user, const Databases& db) {
    if (!node.Exists || !node.CharacterDevice)
        return NodeAccess::NoNode;
    // Root is not held back by the mode bits, so they are not looked at.
    if (user.Uid == 0)
        return NodeAccess::Yes;
    const auto grants = [&node](unsigned shift) {
        // Both bits must be set. With mode 0660 a shift of 3 leaves 066, whose last digit is 6, so
        // the group is granted; a shift of 0 leaves a last digit of 0, so others are not.
        return ((node.Mode >> shift) & ReadWrite) == ReadWrite;
    };
    // The kernel checks one class only: the owner's bits for the owner, else the group's for a
    // member, else the others'.
    if (node.Owner == user.Uid)
        return grants(6) ? NodeAccess::Yes : NodeAccess::No;
    // These are the groups the session holds now, not those in the group file. The group id is
    // compared separately because getgroups need not include it.
    const bool member = user.Gid == node.Group || std::find(user.Groups.begin(), user.Groups.end(),
                                                            node.Group) != user.Groups.end();
    if (member)
        return grants(3) ? NodeAccess::Yes : NodeAccess::No;
    if (grants(0))
        return NodeAccess::Yes;
    // Reached only when the session is not in the group, so a membership found in the files is one
    // it has yet to pick up.
    if (grants(3) && db.InGroupAtLogin(user.Name, node.Group))
        return NodeAccess::AfterNewLogin;
    return NodeAccess::No;
}

// Asks for the three registers and gives them straight back, so a successful probe leaves no
// access behind. It must not run while the process relies on raw access to these addresses, since
// it would take that away. Errors come as negated errno values: -ENOSYS means the call does not
// exist here, anything else counts as refused.
RawAccess TryRaw(LinuxSystemCalls& system, std::uint16_t address) {
    const int result = system.Ioperm(address, RawSpan, 1);
    if (result == 0) {
        system.Ioperm(address, RawSpan, 0);
        return RawAccess::Available;
    }
    return result == -ENOSYS ? RawAccess::Unsupported : RawAccess::Refused;
}

// Everything found about one LPT; blocking findings of the chosen LPT make it unusable.
void DiagnoseLpt(PortDiagnosis& d, LinuxPort::Lpt lpt, const DiagnosisSources& sources,
                 const UserIdentity& user, std::vector<Finding>& out) {
    const std::size_t i = IndexOf(lpt);
    const std::string name = LinuxPort::NameOf(lpt);
    const bool raw = d.Raw[i] == RawAccess::Available;
    const auto add = [&out](Finding::Severity level, std::string subject, std::string text,
                            std::string remedy) {
        out.push_back({level, std::move(subject), std::move(text), std::move(remedy)});
    };
    const auto block = Finding::Severity::Blocks;
    const auto warn = Finding::Severity::Warns;
    const std::string rawDevice = name + " (" + LinuxPort::RawDevice(lpt) + ")";

    // The checks go from the widest cause to the narrowest. Each early return stops where the
    // later checks would lack what they look at: a driver, a port or a device node.
    if (!d.ParportTree) {
        // Working raw access lowers the missing driver to a warning, so the port still counts as
        // usable.
        if (raw) {
            add(warn, rawDevice,
                "no parallel-port driver is loaded; the port is reached by raw port I/O, which "
                "needs root, and an ECP port is left in whatever mode the firmware set",
                "sudo modprobe -a parport_pc ppdev");
        } else {
            add(block, rawDevice,
                d.Raw[i] == RawAccess::Unsupported
                    ? "no parallel-port driver is loaded, and this system has no raw port I/O"
                    : "no parallel-port driver is loaded, and raw port I/O is not allowed (it "
                      "needs root)",
                "sudo modprobe -a parport_pc ppdev");
        }
        return;
    }
    if (d.Ports.empty()) {
        add(block, "parallel ports", "the kernel knows no parallel port",
            d.Modules.ParportPc ? "enable the port in the firmware setup, or fit a card"
                                : "sudo modprobe parport_pc");
        return;
    }
    if (!d.Lpt[i]) {
        add(block, name,
            "no parallel port at " + Hex(LinuxPort::DataAddress(lpt)) +
                " and no other port left for it",
            "enable the port in the firmware setup, or fit a card");
        return;
    }
    // Points into d.Ports, so that list must not change while the report is in use.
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
        add(warn, subject,
            "parport" + std::to_string(port.Number) +
                " has no I/O address: a USB parallel adapter, used only because no port of the "
                "PC is left; each byte transfer is a USB request, so the module is read slowly, "
                "if at all",
            "use a port of the PC or a PCI card");
    // Modes that are not known raise no finding; only a known list without TRISTATE blocks. The
    // checks below still run, so a port can collect several findings.
    if (port.ModesKnown && !port.Tristate)
        add(block, subject,
            "the port cannot turn its data lines to inputs (no TRISTATE among its modes " +
                port.Modes + "), so the module cannot be read",
            "set the port to bidirectional (PS/2), EPP or ECP in the firmware setup");

    if (!node.Status.Exists) {
        // The raw probe covered only the LPT's own legacy address. When the kernel port mapped to
        // this LPT has another base, that access does not reach it.
        const bool rawReaches = raw && port.Base == LinuxPort::DataAddress(lpt);
        const std::string remedy = "sudo modprobe ppdev";
        if (rawReaches)
            add(warn, subject,
                "no ppdev device; the port is reached by raw port I/O, which needs root", remedy);
        else if (!d.Modules.Ppdev)
            add(block, subject, "no such device: module ppdev is not loaded", remedy);
        else
            add(block, subject, "no such device although module ppdev is loaded",
                "check that udev runs and makes the parport devices (udevadm trigger)");
        return;
    }
    if (!node.Status.CharacterDevice) {
        add(block, subject,
            "is not a character device (a link or a file someone put there), so it is not opened",
            "remove it; udev makes the device when module ppdev is loaded");
        return;
    }
    // Decides which remedy fits: joining the group helps with mode 0660, but not with 0640 or
    // 0600, where the group lacks write permission or has none.
    const bool groupMayUse = ((node.Status.Mode >> 3) & ReadWrite) == ReadWrite;
    const std::string ownership =
        node.OwnerName + ":" + node.GroupName + " mode " + Octal(node.Status.Mode);
    switch (node.Access) {
    case NodeAccess::Yes:
    // AccessOf gives NoNode for a missing node or one that is not a character device, and both
    // have returned above.
    case NodeAccess::NoNode:
        break;
    case NodeAccess::AfterNewLogin:
        add(block, subject,
            user.Name + " was added to group " + node.GroupName +
                " after this session began; a running session keeps its old groups",
            "log out and in again");
        break;
    case NodeAccess::No:
        if (groupMayUse)
            add(block, subject,
                "permission denied (" + ownership + "), and " + user.Name + " is not in group " +
                    node.GroupName,
                "sudo adduser " + user.Name + " " + node.GroupName + ", then log out and in again");
        else
            add(block, subject, "permission denied (" + ownership + "): no group may use it",
                "restore Debian's rule for ppdev devices (group lp, mode 0660): sudo udevadm "
                "trigger");
        break;
    }
    // Looked at whatever the access came to, so a permission problem and a holder of the port are
    // both reported. No remedy is given separately here.
    if (!report->Holders.Registered.empty())
        add(block, subject, ClaimRefusedReason(report->Holders, sources.DevRoot), "");
}

} // namespace

UserIdentity UserIdentity::OfThisProcess() {
    UserIdentity user;
    user.Uid = ::getuid();
    user.Gid = ::getgid();
    // A size of 0 only asks for the number of groups; the second call fills the list, which is
    // then cut to what was really returned, or emptied if that call failed.
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        user.Groups.resize(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, user.Groups.data());
        user.Groups.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, leaving found null, so both are
    // tested. The name is copied out of buffer before that goes; without an entry the number
    // stands in for it.
    if (::getpwuid_r(user.Uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr)
        user.Name = found->pw_name;
    else
        user.Name = std::to_string(user.Uid);
    return user;
}

PortDiagnosis DiagnosePorts(LinuxSystemCalls& system, const DiagnosisSources& sources,
                            const UserIdentity& user, LinuxPort::Lpt chosen) {
    PortDiagnosis d;
    d.Chosen = chosen;
    // A caller may supply its own way to look at a node; Lstat is the default.
    const auto stat = sources.StatNode ? sources.StatNode : Lstat;
    const Databases db{ReadGroups(sources.GroupFile), ReadAccounts(sources.PasswdFile)};

    // Passing an error code keeps is_directory from throwing; a folder that cannot be examined
    // counts as a module not loaded.
    std::error_code ignored;
    const auto loaded = [&](const char* module) {
        return fs::is_directory(sources.SysModuleRoot / module, ignored);
    };
    d.Modules =
        ModulesLoaded{loaded("parport"), loaded("parport_pc"), loaded("ppdev"), loaded("lp")};

    // No value and an empty list mean different things to DiagnoseLpt: no driver loaded, or a
    // driver that found no port.
    const auto ports = ListKernelPorts(sources.ProcRoot);
    d.ParportTree = ports.has_value();
    if (ports) {
        const auto mapped = MapLptPorts(*ports);
        for (const KernelPort& port : *ports) {
            KernelPortReport report;
            report.Port = port;
            report.Node.Path = sources.DevRoot / ("parport" + std::to_string(port.Number));
            report.Node.Status = stat(report.Node.Path);
            report.Node.OwnerName = db.AccountName(report.Node.Status.Owner);
            report.Node.GroupName = db.GroupName(report.Node.Status.Group);
            report.Node.Access = AccessOf(report.Node.Status, user, db);
            report.Holders = ReadPortHolders(sources.ProcRoot, port.Number);
            for (const LinuxPort::Lpt lpt : {LinuxPort::Lpt::Lpt1, LinuxPort::Lpt::Lpt2}) {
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
    // Probed even when the kernel lists ports, because DiagnoseLpt also weighs raw access for a
    // port without a device node.
    for (const LinuxPort::Lpt lpt : {LinuxPort::Lpt::Lpt1, LinuxPort::Lpt::Lpt2})
        d.Raw[IndexOf(lpt)] = TryRaw(system, LinuxPort::DataAddress(lpt));

    const LinuxPort::Lpt other =
        chosen == LinuxPort::Lpt::Lpt1 ? LinuxPort::Lpt::Lpt2 : LinuxPort::Lpt::Lpt1;
    // Kept apart from the other port's findings so that usability is judged on the chosen port
    // alone, before the lists are joined with the chosen one's findings first.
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
    // Module-wide findings (no driver at all) would come twice; keep the first.
    for (Finding& f : otherFindings) {
        // Subject and text must both match. An empty port list gives the same "parallel ports"
        // finding for either LPT, so it is kept once; findings that name their LPT stay apart.
        const bool repeated =
            std::any_of(d.Findings.begin(), d.Findings.end(), [&f](const Finding& g) {
                return g.Subject == f.Subject && g.Text == f.Text;
            });
        if (!repeated)
            d.Findings.push_back(std::move(f));
    }
    return d;
}

// Writes a pattern, turns the lines to inputs and reads: a port that still drives them returns its
// own pattern. 0x55 and 0xAA are complements, so no steady outside level can match both, and one
// difference proves the turn. The port must be open, since a backend that cannot reach it reads
// 0xFF, which differs from both and would pass as turned lines.
TurnaroundCheck CheckDataLineTurnaround(PortBackend& port, LinuxPort::Lpt lpt) {
    // Control values: 0x0C is the rest (select-in low, initialise high, lines out); 0x2C is the
    // rest with the data lines as inputs. Auto line feed stays high, so no module answers.
    constexpr std::uint8_t Rest = 0x0C;
    // Rest plus 0x20, the bit that makes the data lines inputs.
    constexpr std::uint8_t RestInputs = 0x2C;
    TurnaroundCheck check;
    check.Written = {0x55, 0xAA};
    for (std::size_t k = 0; k < check.Written.size(); ++k) {
        // The lines are outputs before the pattern is written. The same value after the read ends
        // the turnaround, so the port is left at rest after the last pattern too.
        port.WritePort(LinuxPort::ControlAddress(lpt), Rest);
        port.WritePort(LinuxPort::DataAddress(lpt), check.Written[k]);
        port.WritePort(LinuxPort::ControlAddress(lpt), RestInputs);
        check.Read[k] = port.ReadPort(LinuxPort::DataAddress(lpt));
        port.WritePort(LinuxPort::ControlAddress(lpt), Rest);
        if (check.Read[k] != check.Written[k])
            check.LinesTurn = true;
    }
    return check;
}

// Gives nothing when the lines turn. Otherwise both bytes came back as written, so the text reads
// "0x55 and 0xAA". The remedy depends on the way in: with raw I/O, loading the driver may be
// enough, while through ppdev only the firmware setup is suggested.
std::optional<Finding> TurnaroundFinding(const TurnaroundCheck& check, LinuxPort::Lpt lpt,
                                         LinuxPort::Access via) {
    if (check.LinesTurn)
        return std::nullopt;
    Finding finding;
    finding.Level = Finding::Severity::Blocks;
    finding.Subject = LinuxPort::NameOf(lpt);
    finding.Text = "the port keeps driving its data lines when told to turn them to inputs (it "
                   "read back " +
                   Hex(check.Read[0]) + " and " + Hex(check.Read[1]) +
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
