// What stands between a user and the printer ports, found from fake proc trees, /dev, module lists
// and account databases, and the data-line turnaround check on the virtual ppdev.
#include "PortDiagnosis.h"

#include "LinuxPort.h"
#include "SimulatedPort.h"
#include "VirtualPpdev.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::Finding;
using platform::LinuxPort;
using platform::NodeAccess;
using platform::RawAccess;
using platform::SimulatedPort;
using platform::VirtualParportTree;
using platform::VirtualPpdev;
using Lpt = LinuxPort::Lpt;
namespace fs = std::filesystem;

// The first value is the parport number: it names the node (/dev/parport0) and is what SetNode and
// RegisterDevice take later. Members left out keep their defaults, among them the modes
// PCSPP,TRISTATE,COMPAT,EPP,ECP; cases that need other modes or no device node spell the whole
// list out.
const VirtualParportTree::Port Onboard378{0, 0x378, 0x778};
const VirtualParportTree::Port Onboard278{1, 0x278, 0x678};

// A machine with both onboard ports and user ana (uid 1000) in group lp since before this session.
struct Machine {
    // An empty list passed by the caller is not the default: Machine m(std::vector<...>{}) gives a
    // tree without ports, while a plain Machine m gives both onboard ports.
    explicit Machine(const std::vector<VirtualParportTree::Port>& ports = {Onboard378,
                                                                           Onboard278}) {
        for (const auto& port : ports)
            Tree.AddPort(port);
        // These ids have to agree with User below, whose uid and gid are 1000 as well. The group
        // ana made next also lets gid 1000 be shown by name.
        Tree.Accounts().AddAccount("ana", 1000, 1000);
        Tree.Accounts().AddGroup("ana", 1000);
        // Group id 7 ties three things together: this entry, the 7 among User's groups, and the
        // root:lp owner of the device nodes. Changing it in one place only would turn the "all
        // well" case into a refusal.
        Tree.Accounts().AddGroup("lp", 7, {"ana"});
    }
    // The fake kernel, tree and user are read at the time of the call, so a test makes its changes
    // to the members first and calls this last.
    platform::PortDiagnosis Diagnose(Lpt chosen = Lpt::Lpt1) {
        return platform::DiagnosePorts(Kernel, Tree.Sources(), User, chosen);
    }
    SimulatedPort Hardware;
    VirtualParportTree Tree;
    // Built from Hardware and Tree, which therefore have to stay declared above it: members are
    // initialised in the order of their declaration and destroyed in reverse.
    VirtualPpdev Kernel{Hardware, Tree};
    // Uid, gid, the groups the running session holds, and the name. This is kept apart from
    // Tree.Accounts(), which says what the group database holds now; the difference between the
    // two is what "added to group lp after this session began" is told from.
    platform::UserIdentity User{1000, 1000, {1000, 7}, "ana"};
};

// ana taken out of group lp.
void OutOfLp(Machine& m) {
    // Adding lp again without members replaces the entry that listed ana. Only the database
    // changes: a session that still has 7 in User.Groups stays in the group, so the cases for an
    // outsider set User.Groups to {1000} too.
    m.Tree.Accounts().AddGroup("lp", 7);
}

// "block | subject | text | remedy", with the temporary /dev shown as /dev.
std::vector<std::string> Lines(const platform::PortDiagnosis& d, const Machine& m) {
    std::vector<std::string> lines;
    // The order of the findings is kept, so comparing the result with a case's list checks their
    // order as well as their text.
    for (const Finding& f : d.Findings) {
        // Anything that is not Blocks is shown as "warn". An empty remedy still leaves its
        // separator, which is why some expected lines end in " | ".
        std::string line = std::string(f.Level == Finding::Severity::Blocks ? "block" : "warn") +
                           " | " + f.Subject + " | " + f.Text + " | " + f.Remedy;
        // One line can name the folder several times: the finding about another program holding
        // LPT1 has /dev/parport0 in its subject and twice in its text, so the loop goes round
        // three times. It searches from the front after each replacement and ends because the
        // temporary path does not occur in "/dev".
        const std::string dev = m.Tree.DevRoot().string();
        for (auto at = line.find(dev); at != std::string::npos; at = line.find(dev))
            line.replace(at, dev.size(), "/dev");
        lines.push_back(line);
    }
    return lines;
}

// One row of the table: the ports the machine starts with, a change made to it, the LPT the user
// chose, and the complete answer expected.
struct Case {
    const char* Name;
    std::vector<VirtualParportTree::Port> Ports;
    // Runs after the Machine is built with Ports and before Diagnose, so it can take away or
    // overrule anything the constructor set up.
    std::function<void(Machine&)> Arrange;
    Lpt Chosen;
    // Goes with the list below: it is false in the rows that expect a "block" line and true where
    // there are only warnings or nothing.
    bool Usable;
    // The whole list in order, not a selection: a finding too many fails the case as much as a
    // missing one, and {} demands that nothing be said.
    std::vector<std::string> Findings;
};

// The rows share one pattern. What concerns the chosen LPT comes first, then a line about group lp
// if one is due, then the other LPT, whose troubles are only warnings because the user did not
// choose it. With LPT2 chosen and ana outside lp, the same refusal is "block" for LPT2 and "warn"
// for LPT1.
TEST(PortDiagnosis, FindsWhatStandsBetweenTheUserAndThePort) {
    // This and the two strings below hold text and remedy with the separator between them, so a
    // row only puts severity and subject in front.
    const std::string ppdevMissing =
        "no such device: module ppdev is not loaded (the kernel's port driver has the port, so "
        "raw port I/O must not drive it) | sudo modprobe ppdev";
    const std::string noSupport =
        "this kernel has no parallel-port support (no parport driver, built in or as a module) | "
        "boot a kernel built with parallel-port support (CONFIG_PARPORT, CONFIG_PARPORT_PC and "
        "CONFIG_PPDEV), such as Debian's own";
    // Worded for a user who has no node to be refused by yet. Where a node exists, the finding
    // gives its owner and mode instead ("permission denied (root:lp mode 0660)").
    const std::string notInLp =
        "ana is not in group lp, which every parallel-port device belongs to: once the kernel has "
        "the ports, that stands in the way too | sudo adduser ana lp, then log out and in again";
    const std::vector<Case> cases{
        {"all well", {Onboard378, Onboard278}, [](Machine&) {}, Lpt::Lpt1, true, {}},
        {"added to lp after this session began",
         {Onboard378, Onboard278},
         [](Machine& m) { m.User.Groups = {1000}; },
         Lpt::Lpt1,
         false,
         {"block | LPT1 (/dev/parport0) | ana was added to group lp after this session began; a "
          "running session keeps its old groups | log out and in again",
          "warn | LPT2 (/dev/parport1) | ana was added to group lp after this session began; a "
          "running session keeps its old groups | log out and in again"}},
        {"not in group lp",
         {Onboard378, Onboard278},
         [](Machine& m) {
             // Both the session and the database have to lose lp. With this line alone the
             // accounts would still list ana, and the answer would be that of the row above: log
             // out and in again.
             m.User.Groups = {1000};
             OutOfLp(m);
         },
         Lpt::Lpt2,
         false,
         {"block | LPT2 (/dev/parport1) | permission denied (root:lp mode 0660), and ana is not "
          "in group lp | sudo adduser ana lp, then log out and in again",
          "warn | LPT1 (/dev/parport0) | permission denied (root:lp mode 0660), and ana is not "
          "in group lp | sudo adduser ana lp, then log out and in again"}},
        {"a node only root may use",
         {Onboard378, Onboard278},
         [](Machine& m) { m.Tree.SetNode(0, 0, 0, 0600); },
         Lpt::Lpt1,
         false,
         {"block | LPT1 (/dev/parport0) | permission denied (root:root mode 0600): no group may "
          "use it | restore Debian's rule for ppdev devices (group lp, mode 0660): sudo udevadm "
          "trigger"}},
        {"root may use any node",
         {Onboard378, Onboard278},
         [](Machine& m) {
             // Number, owner, group and mode: parport0 becomes root:root 0600. The same node stops
             // ana in the row above; uid 0 passes it, and passes LPT2's root:lp 0660 too without
             // having group 7, so no finding is left.
             m.Tree.SetNode(0, 0, 0, 0600);
             m.User = {0, 0, {0}, "root"};
         },
         Lpt::Lpt1,
         true,
         {}},
        {"a node open to everyone",
         {Onboard378, Onboard278},
         [](Machine& m) {
             // Mode 0666 grants access through the bits for others, so ana needs no group for LPT1
             // although the node still belongs to 7. LPT2 keeps 0660 and shows that the user
             // really is outside lp.
             m.Tree.SetNode(0, 0, 7, 0666);
             m.User.Groups = {1000};
             OutOfLp(m);
         },
         Lpt::Lpt1,
         true,
         {"warn | LPT2 (/dev/parport1) | permission denied (root:lp mode 0660), and ana is not "
          "in group lp | sudo adduser ana lp, then log out and in again"}},
        {"the printer driver is registered on LPT1",
         {Onboard378, Onboard278},
         [](Machine& m) {
             // Loading the module and registering on the port are separate facts. The next row
             // registers lp without loading it and expects the same text, so a registration is
             // enough for this finding.
             m.Tree.LoadModule("lp");
             m.Tree.RegisterDevice(0, "lp");
         },
         Lpt::Lpt1,
         false,
         {"block | LPT1 (/dev/parport0) | busy, the printer driver lp is registered on the port "
          "(unload it: sudo modprobe -r lp) | "}},
        {"the printer driver on LPT1 does not stop LPT2",
         {Onboard378, Onboard278},
         [](Machine& m) { m.Tree.RegisterDevice(0, "lp"); },
         Lpt::Lpt2,
         true,
         {"warn | LPT1 (/dev/parport0) | busy, the printer driver lp is registered on the port "
          "(unload it: sudo modprobe -r lp) | "}},
        {"another program holds LPT1",
         {Onboard378, Onboard278},
         [](Machine& m) { m.Tree.RegisterDevice(0, "ppdev0", true); },
         Lpt::Lpt1,
         false,
         {"block | LPT1 (/dev/parport0) | busy, another program has /dev/parport0 open (close "
          "it; fuser -v /dev/parport0 names it) | "}},
        {"only the parport module: the tree has no port",
         {},
         [](Machine& m) { m.Tree.UnloadModule("parport_pc"); },
         Lpt::Lpt1,
         false,
         {"block | LPT1 (ports 0x378-0x37A) | the kernel knows no parallel port: module "
          "parport_pc is not loaded | sudo modprobe -a parport_pc ppdev",
          "warn | LPT2 (ports 0x278-0x27A) | the kernel knows no parallel port: module "
          "parport_pc is not loaded | sudo modprobe -a parport_pc ppdev"}},
        {"parport_pc loaded and no port found",
         {},
         [](Machine&) {},
         Lpt::Lpt1,
         false,
         {"block | LPT1 (ports 0x378-0x37A) | no port at 0x378 | enable the port in the firmware "
          "setup, or fit a card",
          "warn | LPT2 (ports 0x278-0x27A) | no port at 0x278 | enable the port in the firmware "
          "setup, or fit a card"}},
        {"no driver at all, no raw port access",
         {},
         [](Machine& m) { m.Tree.RemoveProcTree(); },
         Lpt::Lpt1,
         false,
         {"block | LPT1 (ports 0x378-0x37A) | no parallel-port driver is loaded, and raw port I/O "
          "is not allowed (it needs root) | sudo modprobe -a parport_pc ppdev",
          "warn | LPT2 (ports 0x278-0x27A) | no parallel-port driver is loaded, and raw port I/O "
          "is not allowed (it needs root) | sudo modprobe -a parport_pc ppdev"}},
        {"no driver at all, on a system without raw port I/O",
         {},
         [](Machine& m) {
             // With ENOSYS as the error of the raw access request, the reason changes from "it
             // needs root" to "this system has no raw port I/O": becoming root would not help
             // there.
             m.Tree.RemoveProcTree();
             m.Kernel.SetRawAccessError(ENOSYS);
         },
         Lpt::Lpt1,
         false,
         {"block | LPT1 (ports 0x378-0x37A) | no parallel-port driver is loaded, and this system "
          "has no raw port I/O | sudo modprobe -a parport_pc ppdev",
          "warn | LPT2 (ports 0x278-0x27A) | no parallel-port driver is loaded, and this system "
          "has no raw port I/O | sudo modprobe -a parport_pc ppdev"}},
        {"no driver at all, raw port access as root",
         {},
         [](Machine& m) {
             // With the proc tree gone and raw access granted, the port can be used, so even the
             // chosen LPT2 gets only a warning. That is the one kind of finding on the chosen port
             // that leaves Usable true, along with the USB adapter's.
             m.Tree.RemoveProcTree();
             m.Kernel.SetRawAccess(true);
         },
         Lpt::Lpt2,
         true,
         {"warn | LPT2 (ports 0x278-0x27A) | no parallel-port driver is loaded; the port is "
          "reached by raw port I/O, which needs root, and an ECP port is left in whatever mode "
          "the firmware set | sudo modprobe -a parport_pc ppdev",
          "warn | LPT1 (ports 0x378-0x37A) | no parallel-port driver is loaded; the port is "
          "reached by raw port I/O, which needs root, and an ECP port is left in whatever mode "
          "the firmware set | sudo modprobe -a parport_pc ppdev"}},
        {"ppdev not loaded",
         {{0, 0x378, 0x778, "PCSPP,TRISTATE,COMPAT,EPP,ECP", -1, false}},
         [](Machine& m) { m.Tree.UnloadModule("ppdev"); },
         Lpt::Lpt1,
         false,
         {"block | LPT1 (/dev/parport0) | " + ppdevMissing,
          "warn | LPT2 (ports 0x278-0x27A) | no port at 0x278 | enable the port in the firmware "
          "setup, or fit a card"}},
        {"ppdev not loaded: no raw port I/O on a port the kernel's driver has, even for root",
         {{0, 0x378, 0x778, "PCSPP,TRISTATE,COMPAT,EPP,ECP", -1, false}},
         [](Machine& m) {
             // Raw access is granted as in the row without a driver, yet LPT1 stays blocked: there
             // the kernel had no parport tree, here its driver has the port at 0x378, and two
             // drivers must not work the same registers. The grant does show for LPT2, which the
             // row before warns about and this one does not.
             m.Tree.UnloadModule("ppdev");
             m.Kernel.SetRawAccess(true);
         },
         Lpt::Lpt1,
         false,
         {"block | LPT1 (/dev/parport0) | " + ppdevMissing}},
        {"ppdev loaded but no node",
         {{0, 0x378, 0x778, "PCSPP,TRISTATE,COMPAT,EPP,ECP", -1, false}, Onboard278},
         [](Machine&) {},
         Lpt::Lpt1,
         false,
         {"block | LPT1 (/dev/parport0) | no such device although module ppdev is loaded | check "
          "that udev runs and makes the parport devices (sudo udevadm trigger)"}},
        {"a plain file where the node should be",
         {{0, 0x378, 0x778, "PCSPP,TRISTATE,COMPAT,EPP,ECP", -1, false}, Onboard278},
         [](Machine& m) { std::ofstream(m.Tree.DevRoot() / "parport0") << "x"; },
         Lpt::Lpt1,
         false,
         {"block | LPT1 (/dev/parport0) | is not a character device (a link or a file someone "
          "put there), so it is not opened | remove it; udev makes the device when module ppdev "
          "is loaded"}},
        {"an output-only port",
         {{0, 0x378, 0x778, "PCSPP,COMPAT", -1, true}, Onboard278},
         [](Machine&) {},
         Lpt::Lpt1,
         false,
         {"block | LPT1 (/dev/parport0) | the port cannot turn its data lines to inputs (no "
          "TRISTATE among its modes PCSPP,COMPAT), so the module cannot be read | set the port "
          "to bidirectional (PS/2), EPP or ECP in the firmware setup"}},
        {"only a USB adapter",
         {{3, 0, 0}},
         [](Machine&) {},
         Lpt::Lpt1,
         true,
         {"warn | LPT1 (/dev/parport3) | parport3 is used as LPT1 although it is no port of the "
          "PC but an adapter without an I/O address (a USB parallel adapter): each byte transfer "
          "is a USB request, so the module is read slowly, if at all | use a port of the PC or a "
          "PCI card",
          "warn | LPT2 (ports 0x278-0x27A) | no port at 0x278 | enable the port in the firmware "
          "setup, or fit a card"}},
        {"LPT2 chosen where there is one port",
         {Onboard378},
         [](Machine&) {},
         Lpt::Lpt2,
         false,
         {"block | LPT2 (ports 0x278-0x27A) | no port at 0x278 | enable the port in the firmware "
          "setup, or fit a card"}},
        {"lp registered after another program, which ended: the kernel lists nobody",
         {Onboard378, Onboard278},
         [](Machine& m) {
             // The order matters: lp registers second and the first holder then leaves, which is
             // how the listing comes to name nobody. The loaded module lp is what remains to point
             // to the printer driver, so the answer must be the same as for a listed one.
             m.Tree.RegisterDevice(0, "ppdev0");
             m.Tree.RegisterDevice(0, "lp");
             m.Tree.UnregisterDevice(0, "ppdev0");
             m.Tree.LoadModule("lp");
         },
         Lpt::Lpt1,
         false,
         {"block | LPT1 (/dev/parport0) | busy, the printer driver lp is registered on the port "
          "(unload it: sudo modprobe -r lp) | "}},
        {"a kernel without parallel-port support: no modprobe can help",
         {},
         [](Machine& m) { m.Tree.RemoveParportSupport(); },
         Lpt::Lpt1,
         false,
         {"block | LPT1 (ports 0x378-0x37A) | " + noSupport,
          "warn | LPT2 (ports 0x278-0x27A) | " + noSupport}},
        // What blocks first does not hide what blocks next: the group is told about before there
        // is a device node to refuse the user.
        {"a kernel without parallel-port support, a user outside lp",
         {},
         [](Machine& m) {
             // Removing the support goes further than RemoveProcTree, after which loading modules
             // is still the remedy. Here the remedy is another kernel, and the user's missing
             // group is a second blocking line of its own.
             m.Tree.RemoveParportSupport();
             m.User.Groups = {1000};
             OutOfLp(m);
         },
         Lpt::Lpt1,
         false,
         {"block | LPT1 (ports 0x378-0x37A) | " + noSupport, "block | group lp | " + notInLp,
          "warn | LPT2 (ports 0x278-0x27A) | " + noSupport}},
        {"a kernel without parallel-port support, listed in lp after this session began",
         {},
         [](Machine& m) {
             // Only the session loses group 7; the accounts still list ana in lp. The group line
             // therefore advises a new login and not adduser.
             m.Tree.RemoveParportSupport();
             m.User.Groups = {1000};
         },
         Lpt::Lpt1,
         false,
         {"block | LPT1 (ports 0x378-0x37A) | " + noSupport,
          "block | group lp | ana was added to group lp after this session began; a running "
          "session keeps its old groups | log out and in again",
          "warn | LPT2 (ports 0x278-0x27A) | " + noSupport}},
        {"a kernel without parallel-port support, root",
         {},
         [](Machine& m) {
             // Root is put outside lp in both places, the database and the session, and still gets
             // no group line, because uid 0 needs no group to open a node.
             m.Tree.RemoveParportSupport();
             OutOfLp(m);
             m.User = {0, 0, {0}, "root"};
         },
         Lpt::Lpt1,
         false,
         {"block | LPT1 (ports 0x378-0x37A) | " + noSupport,
          "warn | LPT2 (ports 0x278-0x27A) | " + noSupport}},
        {"no driver at all, a user outside lp",
         {},
         [](Machine& m) {
             // LPT2 is chosen here, so the group line has to follow the chosen port's finding, not
             // the one for LPT1.
             m.Tree.RemoveProcTree();
             m.User.Groups = {1000};
             OutOfLp(m);
         },
         Lpt::Lpt2,
         false,
         {"block | LPT2 (ports 0x278-0x27A) | no parallel-port driver is loaded, and raw port I/O "
          "is not allowed (it needs root) | sudo modprobe -a parport_pc ppdev",
          "block | group lp | " + notInLp,
          "warn | LPT1 (ports 0x378-0x37A) | no parallel-port driver is loaded, and raw port I/O "
          "is not allowed (it needs root) | sudo modprobe -a parport_pc ppdev"}},
        {"ppdev not loaded, a user outside lp",
         {{0, 0x378, 0x778, "PCSPP,TRISTATE,COMPAT,EPP,ECP", -1, false}},
         [](Machine& m) {
             // The kernel has the port but there is no node, so there is no owner or mode to judge
             // the user by. The group is then told in a line of its own, although the subject
             // already names /dev/parport0.
             m.Tree.UnloadModule("ppdev");
             m.User.Groups = {1000};
             OutOfLp(m);
         },
         Lpt::Lpt1,
         false,
         {"block | LPT1 (/dev/parport0) | " + ppdevMissing, "block | group lp | " + notInLp,
          "warn | LPT2 (ports 0x278-0x27A) | no port at 0x278 | enable the port in the firmware "
          "setup, or fit a card"}},
        {"one port, a user outside lp: the node tells it, the missing port does not again",
         {Onboard378},
         [](Machine& m) {
             // The refusal at parport0 already says that ana is not in lp. LPT2 has no node, which
             // alone would call for the group line, but the same advice must not be given twice.
             m.User.Groups = {1000};
             OutOfLp(m);
         },
         Lpt::Lpt1,
         false,
         {"block | LPT1 (/dev/parport0) | permission denied (root:lp mode 0660), and ana is not "
          "in group lp | sudo adduser ana lp, then log out and in again",
          "warn | LPT2 (ports 0x278-0x27A) | no port at 0x278 | enable the port in the firmware "
          "setup, or fit a card"}},
    };
    for (const Case& c : cases) {
        // The rows share the checks below, so a failure message needs the row's name to say which
        // one broke.
        SCOPED_TRACE(c.Name);
        // A fresh machine for each row keeps the changes of one Arrange from reaching the next.
        Machine m(c.Ports);
        c.Arrange(m);
        const auto d = m.Diagnose(c.Chosen);
        EXPECT_EQ(d.ChosenUsable, c.Usable);
        EXPECT_EQ(Lines(d, m), c.Findings);
    }
}

// A lab keeps its accounts and their groups in a directory (LDAP, SSSD): the membership reaches the
// program through the name service only, and no /etc/group lists it. Told apart from "not in lp"
// all the same, wherever it is asked: at a device node, and before there is one.
TEST(PortDiagnosis, KnowsAMembershipOnlyTheNameServiceHas) {
    const std::string user = "korvan-lab-operator"; // no account of the machine running the test
    // Asks the databases of the machine running the test, not the fake accounts; an empty answer
    // means the account is unknown there. If it were known, groups from outside the tree could
    // decide the outcome, so the test stops at once.
    ASSERT_TRUE(platform::NameService().GroupsAtLogin(user).empty())
        << "this machine's own databases must not know the account";
    const std::string predates = "block | group lp | " + user +
                                 " was added to group lp after this session began; a running "
                                 "session keeps its old groups | log out and in again";
    const struct {
        const char* Name;
        std::function<void(Machine&)> Arrange;
        std::vector<std::string> Findings;
    } cases[] = {
        {"at the node",
         [](Machine&) {},
         {"block | LPT1 (/dev/parport0) | " + user +
              " was added to group lp after this session began; a running session keeps its old "
              "groups | log out and in again",
          "warn | LPT2 (/dev/parport1) | " + user +
              " was added to group lp after this session began; a running session keeps its old "
              "groups | log out and in again"}},
        {"before the kernel has a port",
         [](Machine& m) { m.Tree.RemoveParportSupport(); },
         {"block | LPT1 (ports 0x378-0x37A) | this kernel has no parallel-port support (no "
          "parport driver, built in or as a module) | boot a kernel built with parallel-port "
          "support (CONFIG_PARPORT, CONFIG_PARPORT_PC and CONFIG_PPDEV), such as Debian's own",
          predates,
          "warn | LPT2 (ports 0x278-0x27A) | this kernel has no parallel-port support (no "
          "parport driver, built in or as a module) | boot a kernel built with parallel-port "
          "support (CONFIG_PARPORT, CONFIG_PARPORT_PC and CONFIG_PPDEV), such as Debian's own"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Machine m;
        // The session began before the directory listed the account in lp.
        m.Tree.Accounts().AddAccount(user, 51234, 51234);
        // Replaces the entry from Machine's constructor: ana drops out and the new user comes in,
        // while the id stays 7, so the nodes still belong to lp.
        m.Tree.Accounts().AddGroup("lp", 7, {user});
        // The session has its own group 51234 but not 7. Set against the entry above, this makes a
        // membership the session does not have yet.
        m.User = {51234, 51234, {51234}, user};
        c.Arrange(m);
        const auto d = m.Diagnose();
        EXPECT_FALSE(d.ChosenUsable);
        EXPECT_EQ(Lines(d, m), c.Findings);
    }
}

// Numbers do not decide the mapping: parport1 at 0x378 becomes LPT1 because of its address, and
// the card at 0xD010, though it is parport0, takes the LPT left over. The USB adapter gets none,
// since both are taken; alone in a machine it would be LPT1.
TEST(PortDiagnosis, ListsEachKernelPortAsTheBackendMapsIt) {
    // A card at 0xd010, the onboard port at 0x378 and a USB adapter; the printer driver on the
    // card.
    Machine m({{0, 0xD010, 0xD000}, {1, 0x378, 0x778}, {2, 0, 0}});
    m.Tree.LoadModule("lp");
    m.Tree.RegisterDevice(0, "lp");
    // The last argument makes lp the active holder, not just a registered one. Port 0 is
    // registered without it, so its Active stays empty while port 2's is "lp".
    m.Tree.RegisterDevice(2, "lp", true);
    // Group 1000 is looked up in the fake accounts, so this node's group name has to come out as
    // "ana", not as a number.
    m.Tree.SetNode(2, 0, 1000, 0660);
    m.Kernel.SetRawAccess(true);
    const auto d = m.Diagnose();

    EXPECT_TRUE(d.ParportTree);
    EXPECT_TRUE(d.Modules.Parport && d.Modules.ParportPc && d.Modules.Ppdev && d.Modules.Lp);
    // Stops the test here if the count is wrong, because the checks below index Ports up to 2.
    ASSERT_EQ(d.Ports.size(), 3u);
    EXPECT_EQ(d.Ports[0].Port.Base, 0xD010u);
    EXPECT_EQ(d.Ports[0].Port.Modes, "PCSPP,TRISTATE,COMPAT,EPP,ECP");
    EXPECT_EQ(d.Ports[0].UsedAs, Lpt::Lpt2);
    EXPECT_EQ(d.Ports[1].UsedAs, Lpt::Lpt1);
    EXPECT_EQ(d.Ports[2].UsedAs, std::nullopt);
    EXPECT_TRUE(d.Ports[2].Port.NoIoAddress());
    // Lpt holds indexes into Ports and is the reverse of UsedAs: LPT1 is Ports[1] and LPT2 is
    // Ports[0].
    EXPECT_EQ(d.Lpt[0], 1u);
    EXPECT_EQ(d.Lpt[1], 0u);
    EXPECT_EQ(d.Ports[0].Holders.Registered, std::vector<std::string>{"lp"});
    EXPECT_EQ(d.Ports[0].Holders.Active, "");
    EXPECT_EQ(d.Ports[2].Holders.Active, "lp");
    EXPECT_EQ(d.Ports[1].Node.OwnerName, "root");
    EXPECT_EQ(d.Ports[1].Node.GroupName, "lp");
    EXPECT_EQ(d.Ports[1].Node.Status.Mode, 0660u);
    // Ana gets in through the group bits of 0660, since 7 is among the session's groups.
    EXPECT_EQ(d.Ports[1].Node.Access, NodeAccess::Yes);
    EXPECT_EQ(d.Ports[2].Node.GroupName, "ana");
    EXPECT_EQ(d.Raw[0], RawAccess::Available);
    EXPECT_EQ(d.Raw[1], RawAccess::Available);
    // ioperm was asked for both legacy ranges and given back at once.
    EXPECT_EQ(m.Kernel.Counts().Ioperm, 4);
    // The four calls are two ranges times a request and a release, so no grant may be left over.
    EXPECT_EQ(m.Kernel.RawGrants(), 0);
    // Has to be checked before the backend below is opened, which opens devices through the same
    // kernel.
    EXPECT_EQ(m.Kernel.Counts().Open, 0) << "the diagnosis opens no port";

    // The backend itself opens the same devices as LPT1 and LPT2.
    std::ostringstream errors;
    LinuxPort port(m.Kernel, m.Tree.ProcRoot(), m.Tree.DevRoot(), errors);
    port.Open();
    EXPECT_EQ(port.Status(Lpt::Lpt1).Device, d.Ports[1].Node.Path.string());
    // The comparison is exact, so it also proves that LPT1 opened without a complaint. The
    // expected text is built from the holders the diagnosis found, which fails the test if backend
    // and diagnosis come to differ.
    EXPECT_EQ(errors.str(), "korvan12: LPT2 (" + d.Ports[0].Node.Path.string() + "): " +
                                platform::problem::ClaimRefused(d.Ports[0].Holders.Registered,
                                                                m.Tree.DevRoot(), false)
                                    .Line() +
                                "\n")
        << "the window's line gives the diagnosis's answer";
}

// ---------------------------------------------------------------------------------------------
// Not loaded, or not supported? A service sandboxed with ProtectKernelModules= finds the modules
// folder but cannot read it; the kernel's configuration and its own trees tell then, and where
// nothing tells, "not loaded" is the answer: only the kernel's files may say it has no support.

TEST(PortDiagnosis, TellsNotLoadedFromNotSupportedWhereTheModulesAreHidden) {
    // These are only the beginnings of texts; the checks compare prefixes, so the rest may change
    // without touching this test.
    const std::string notLoaded = "no parallel-port driver is loaded";
    const std::string noSupport = "this kernel has no parallel-port support";
    const std::string noPortDriver = "the kernel knows no parallel port: module parport_pc is not "
                                     "loaded";
    // CONFIG_PARPORT_1284 comes first and begins with the name of the option that counts. A reader
    // that matched by prefix would stop at the wrong entry.
    const std::string configModule = "CONFIG_PARPORT_1284=y\nCONFIG_PARPORT=m\nCONFIG_PPDEV=m\n";
    // An option that is off appears in a kernel configuration as a comment of this form, not as
    // "=n".
    const std::string configNone = "# CONFIG_PARPORT is not set\nCONFIG_SERIAL_8250=y\n";
    struct SupportCase {
        const char* Name;
        std::function<void(VirtualParportTree&)> Arrange;
        bool Supported;
        std::string Text; // how the finding about LPT1 begins
    };
    const std::vector<SupportCase> cases{
        {"the module is there to load", [](VirtualParportTree&) {}, true, notLoaded},
        {"hidden modules, no configuration to read",
         [](VirtualParportTree& t) { t.HideKernelModules(); }, true, notLoaded},
        {"hidden modules, configured as a module (Debian's kernel)",
         [&](VirtualParportTree& t) {
             t.HideKernelModules();
             t.SetKernelConfig(configModule);
         },
         true, notLoaded},
        {"hidden modules, configured without parport",
         [&](VirtualParportTree& t) {
             // The modules cannot be read and nothing shows parport running, so the configuration
             // is the only witness, and its "is not set" is enough to say there is no support.
             t.HideKernelModules();
             t.SetKernelConfig(configNone);
         },
         false, noSupport},
        {"hidden modules, built in: the kernel's own tree is there",
         [&](VirtualParportTree& t) {
             t.HideKernelModules();
             t.SetKernelConfig(configNone);
             // The tree was removed before Arrange, so the missing parents are made as well. Its
             // mere presence outweighs the configuration, and since it holds no port, the text
             // changes to "the kernel knows no parallel port".
             fs::create_directories(t.ProcRoot() / "default");
         },
         true, noPortDriver},
        {"hidden modules, the core loaded",
         [&](VirtualParportTree& t) {
             t.HideKernelModules();
             t.SetKernelConfig(configNone);
             // A loaded core proves the support whatever the configuration says. There is still no
             // proc tree, so the text stays "no parallel-port driver is loaded".
             t.LoadModule("parport");
         },
         true, notLoaded},
        {"readable modules without parport win over the configuration",
         [&](VirtualParportTree& t) {
             // The modules folder stays readable here and has no parport, which settles the
             // matter: the "=m" in the configuration must not turn the answer round.
             t.RemoveParportSupport();
             t.SetKernelConfig(configModule);
         },
         false, noSupport},
    };
    for (const SupportCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Machine m(std::vector<VirtualParportTree::Port>{});
        // Must come before Arrange, because one case makes a folder inside the proc tree that
        // would be deleted again otherwise.
        m.Tree.RemoveProcTree();
        c.Arrange(m.Tree);
        const auto d = m.Diagnose();
        // Guards the access to Findings[0] below. That finding is about LPT1, the default choice
        // of Diagnose, as the chosen port comes first.
        ASSERT_FALSE(d.Findings.empty());
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // text begins with c.Text.
        EXPECT_EQ(d.Findings[0].Text.rfind(c.Text, 0), 0u) << d.Findings[0].Text;
        EXPECT_EQ(d.Modules.ParportSupport, c.Supported);

        // The backend's line, which a service writes to the journal, gives the same answer.
        std::ostringstream errors;
        // Takes the same Sources() as the diagnosis, so the hidden modules and the configuration
        // set by the case count for the backend too.
        LinuxPort port(m.Kernel, m.Tree.Sources(), errors);
        port.Open();
        EXPECT_NE(errors.str().find("LPT1 (ports 0x378-0x37A): " + c.Text), std::string::npos)
            << errors.str();
    }
}

// ---------------------------------------------------------------------------------------------
// Do the data lines turn around?

TEST(PortDiagnosisTurnaround, TellsAPortThatKeepsDrivingItsLinesFromTheReadBack) {
    // Ppdev selects the way to the port and AlwaysDriven makes the simulated port ignore the
    // direction; Turns, Read and Remedy are the answers expected. An empty Remedy belongs to lines
    // that turn, where there is no finding.
    struct TurnCase {
        const char* Name;
        bool Ppdev;
        bool AlwaysDriven;
        bool Turns;
        std::array<std::uint8_t, 2> Read;
        std::string Remedy;
    };
    // The patterns 0x55 (01010101) and 0xAA (10101010) are complements, so each line is tried both
    // high and low. If the port keeps driving, they come back as written; if it lets go, both
    // reads give 0xFF, which is neither pattern.
    const std::vector<TurnCase> cases{
        {"ppdev on a bidirectional port", true, false, true, {0xFF, 0xFF}, ""},
        {"raw port I/O on a port in PS/2 mode", false, false, true, {0xFF, 0xFF}, ""},
        {"raw port I/O on an ECP port nobody set up",
         false,
         true,
         false,
         {0x55, 0xAA},
         "raw port I/O leaves an ECP port in the mode the firmware set: load the port driver, "
         "which sets it to PS/2 mode, and use ppdev (sudo modprobe -a parport_pc ppdev), or set "
         "the port to bidirectional (PS/2) or EPP in the firmware setup"},
        {"ppdev on a port that ignores the direction",
         true,
         true,
         false,
         {0x55, 0xAA},
         "set the port to bidirectional (PS/2), EPP or ECP in the firmware setup"},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Raw access needs a machine whose kernel knows no port: were 0x378 in the parport tree,
        // the port would not be driven by raw I/O. Hence the empty list, and the tree removed
        // below.
        Machine m(c.Ppdev ? std::vector<VirtualParportTree::Port>{Onboard378}
                          : std::vector<VirtualParportTree::Port>{});
        if (!c.Ppdev) {
            m.Tree.RemoveProcTree();
            m.Kernel.SetRawAccess(true);
        }
        m.Kernel.SetDataLinesAlwaysDriven(SimulatedPort::Port::Lpt1, c.AlwaysDriven);
        const std::size_t module = m.Hardware.AddModule(SimulatedPort::Port::Lpt1, 144);
        std::ostringstream errors;
        LinuxPort port(m.Kernel, m.Tree.ProcRoot(), m.Tree.DevRoot(), errors);
        // The check works on an open port, so going on after a failed open would test nothing.
        ASSERT_NE(port.Open(), 0);
        const auto before = m.Hardware.State(module);
        // Opening the port may move bytes of its own. Clearing the record after it, and taking the
        // module's state after it too, leaves only what the check itself does to be judged.
        m.Hardware.ClearTransfers();

        const auto check = platform::CheckDataLineTurnaround(port, Lpt::Lpt1);
        EXPECT_EQ(check.LinesTurn, c.Turns);
        EXPECT_EQ(check.Read, c.Read);
        // The way the port was opened is passed on because the remedy depends on it: for the same
        // read back, raw I/O is advised to load the port driver, while ppdev is sent to the
        // firmware setup.
        const auto finding =
            platform::TurnaroundFinding(check, Lpt::Lpt1, port.Status(Lpt::Lpt1).Via);
        EXPECT_EQ(finding.has_value(), !c.Turns);
        if (finding) {
            EXPECT_EQ(finding->Level, Finding::Severity::Blocks);
            EXPECT_EQ(finding->Text, "the port keeps driving its data lines when told to turn "
                                     "them to inputs (it read back 0x55 and 0xAA as written), so "
                                     "every read gives the port's own latch, never the module");
            EXPECT_EQ(finding->Remedy, c.Remedy);
        }
        // Only the two addresses of the port, the port left at rest with its lines as outputs, and
        // the module neither written nor asked.
        const auto& transfers = m.Hardware.Transfers();
        // Without a transfer the loop below would pass without checking anything, and back() on an
        // empty list is undefined.
        ASSERT_FALSE(transfers.empty());
        for (const auto& t : transfers)
            EXPECT_TRUE(t.Address == 0x378 || t.Address == 0x37A) << t.Address;
        // The last access has to be to the control register, base 0x378 + 2. The value 0x0C has
        // bit 5 (0x20), the direction bit, clear, so the data lines are outputs again, and bit 0,
        // the strobe, is clear too.
        EXPECT_EQ(transfers.back().Address, 0x37A);
        EXPECT_EQ(transfers.back().Value, 0x0C);
        const auto after = m.Hardware.State(module);
        // Both values were taken before the check as well; a difference would mean that the test
        // patterns had reached the module as data.
        EXPECT_EQ(after.ControlByte, before.ControlByte);
        EXPECT_EQ(after.OutputCount, before.OutputCount);
    }
}

} // namespace
