#pragma once

// What keeps a printer port from being used, in one text per cause: the backend's standard-error
// line (LinuxPort) and the diagnosis (PortDiagnosis, korvan12-cli doctor) both take their words
// from here, so that they always give the same answer. Also where both look: the kernel's files,
// the device nodes and the account databases.

#include "GroupMembership.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// What lstat(2) says of a device node: a link or anything but a character device is reported as
// such and never opened.
struct NodeStatus {
    bool Exists = false;
    bool CharacterDevice = false;
    uid_t Owner = 0;
    gid_t Group = 0;
    unsigned Mode = 0; // the permission bits
};

// Where the backend and the diagnosis look. The defaults are the real system; tests point every
// path into a temporary folder (VirtualParportTree lays one out) and list their own accounts. An
// empty path is not looked at.
struct DiagnosisSources {
    std::filesystem::path ProcRoot = "/proc/sys/dev/parport";
    std::filesystem::path DevRoot = "/dev";
    // One folder per loaded module (and per built-in driver with parameters).
    std::filesystem::path SysModuleRoot = "/sys/module";
    // The parport bus: one link per port and per device registered on a port ("lp.0" into
    // devices/parport1/lp.0). Unlike the proc tree, which shows only the first device registered
    // on a port, it lists every one.
    std::filesystem::path SysBusRoot = "/sys/bus/parport/devices";
    // This kernel's modules; empty: /lib/modules/<the running kernel's release>. A service with
    // ProtectKernelModules= finds it present but unreadable.
    std::filesystem::path KernelModulesRoot;
    // The configuration this kernel was built with, as Debian's kernel packages install it;
    // empty: /boot/config-<the running kernel's release>. Read when the modules cannot be.
    std::filesystem::path KernelConfigFile;
    // Who owns a node, which group it has, and who is in that group. Empty: the system's name
    // service, which knows the accounts of a directory (LDAP, SSSD) as well as the local ones.
    std::shared_ptr<const AccountDatabase> Accounts;

    // What lstat(2) says of a device node. Empty: lstat(2) itself.
    std::function<NodeStatus(const std::filesystem::path&)> StatNode;
};

// Who is asking: the process's own ids and supplementary groups (getgroups(2)), which are fixed at
// login, and the account name, for the group database.
struct UserIdentity {
    uid_t Uid = 0;
    gid_t Gid = 0;
    std::vector<gid_t> Groups;
    std::string Name;

    static UserIdentity OfThisProcess();
};

// One cause: what is wrong, as one short sentence without the port it is about, and what to do.
struct PortProblem {
    std::string Text;
    // A command where there is one. Empty where the text itself names the remedy (a port held by
    // another device: the text names each holder with its remedy).
    std::string Remedy;

    // The reason on the backend's standard-error line: the text, then the remedy.
    std::string Line() const { return Remedy.empty() ? Text : Text + "; " + Remedy; }
};

// Whether the running kernel can have parallel-port support at all: the parport driver is loaded
// or built in, or there is a module to load. A kernel built without it has none of them, and no
// modprobe can help there. Where the modules folder cannot be read (a sandbox hides it), the
// kernel's configuration decides; where neither tells, the answer is yes: "no support" is said
// only where the kernel's own files show it.
bool KernelHasParportSupport(const DiagnosisSources& sources);
bool ModuleLoaded(const DiagnosisSources& sources, const std::string& module);
// The account databases the sources name: their own, or the system's.
const AccountDatabase& AccountsOf(const DiagnosisSources& sources);

namespace problem {

// No parport driver in this kernel at all.
PortProblem NoParportKernel();
// No parport driver loaded, and no raw port I/O: not allowed, or no such thing on this system.
PortProblem NoDriverRawRefused();
PortProblem NoDriverNoPortIo();
// No parport driver loaded; raw port I/O reaches the port (a warning).
PortProblem NoDriverRaw();
// The parport core without the PC's port driver: the kernel knows no port yet.
PortProblem NoPortDriver();
// Nothing at the port's address: the kernel's port driver found nothing there, or the data
// register did not keep what was written to it.
PortProblem NoPortAt(unsigned long address);
// The kernel's port driver has the port, and ppdev is missing: only ppdev may drive it.
PortProblem PpdevNotLoaded();
PortProblem PpdevNoNode();
PortProblem NotCharacterDevice();
PortProblem SessionPredatesGroup(const std::string& user, const std::string& group);
PortProblem NotInGroup(const std::string& user, const std::string& group,
                       const std::string& ownership);
PortProblem NoGroupMayUse(const std::string& ownership);
// No device node to refuse the user yet (no kernel port, no ppdev), but the user is not in the
// group every ppdev device is given: once the kernel has the ports, that stands in the way too.
PortProblem NotInGroupForPorts(const std::string& user, const std::string& group);
// The kernel refused, and the node's owner, group and mode do not say why.
PortProblem PermissionDenied();
PortProblem OpenFailed(int error);
PortProblem ClaimFailed(int error);
// Why an exclusive claim was refused (ENXIO), from the devices registered on the port (see
// PortHolders): the printer driver lp, another program through ppdev, any other driver. devRoot
// names another ppdev user's device file. With no device known, what can be said: another driver
// or program is registered, and lp's remedy when lp is loaded.
PortProblem ClaimRefused(const std::vector<std::string>& registered,
                         const std::filesystem::path& devRoot, bool lpLoaded);
// The port was in the kernel's list when the ports were mapped, and is gone at the claim.
PortProblem PortGone();
// A port held and in use has gone from the kernel's list since.
PortProblem PortLost();
PortProblem NoTristate(const std::string& modes);
PortProblem UsbAdapter(const std::string& lpt, unsigned number);

} // namespace problem

} // namespace platform
