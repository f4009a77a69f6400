/*
 * Supplies the wording, cause and remedy, for each thing that can keep a printer port from
 * working, and the checks on the running kernel that help choose among them. The checks read
 * folders and files named in DiagnosisSources, fall back to the running system's own paths where
 * the kernel's module folder or configuration file is not given, and treat what they cannot read
 * as an answer, not as an error. The functions in namespace problem look at nothing themselves:
 * the caller settles the cause first and passes in the names, numbers and modes to be quoted. No
 * state is kept between calls.
 */
#include "PortProblems.h"

#include "GroupMembership.h"
#include "Lpt.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <sys/utsname.h>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Expects the positive errno value, so a result from LinuxSystemCalls, which is negated, has to
// change sign before it comes here.
std::string Message(int error) {
    return std::generic_category().message(error);
}

// "ppdev3" is the device ppdev registers for minor 3, that is /dev/parport3 (the minor is written
// in hexadecimal).
std::optional<unsigned> PpdevMinor(const std::string& name) {
    // Base 16 matters from the eleventh port on: "ppdev10" is minor 16, not 10.
    return NumberAfter(name, "ppdev", 16);
}

const char* const LpRemedy = "unload it: sudo modprobe -r lp";

// The running kernel's release, as the folders under /lib/modules and /boot are named.
std::string KernelRelease() {
    struct utsname name {};
    if (::uname(&name) != 0)
        return {};
    return name.release;
}

// An empty path means that the release could not be found; KernelHasParportSupport then turns to
// the kernel configuration.
fs::path KernelModules(const DiagnosisSources& sources) {
    if (!sources.KernelModulesRoot.empty())
        return sources.KernelModulesRoot;
    const std::string release = KernelRelease();
    if (release.empty())
        return {};
    return fs::path("/lib/modules") / release;
}

// What the kernel's configuration says of the parport driver: built in or a module (true), left
// out (false), or nothing (no such file, or it cannot be read).
std::optional<bool> ConfiguredWithParport(const DiagnosisSources& sources) {
    fs::path file = sources.KernelConfigFile;
    if (file.empty()) {
        const std::string release = KernelRelease();
        if (release.empty())
            return std::nullopt;
        file = fs::path("/boot") / ("config-" + release);
    }
    // A file that cannot be opened needs no test of its own: the first getline fails and the
    // function gives nothing.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Whole lines are compared, because a search for the bare option name would also hit
        // CONFIG_PARPORT_PC=m, which is another option.
        if (line == "CONFIG_PARPORT=y" || line == "CONFIG_PARPORT=m")
            return true;
        if (line == "# CONFIG_PARPORT is not set")
            return false;
    }
    return std::nullopt;
}

// The folder can be listed: it is there and this process may read it.
bool Readable(const fs::path& folder) {
    std::error_code error;
    // Opening the folder tests the read permission, which is_directory would not, and the
    // error_code form reports a refusal without throwing.
    fs::directory_iterator listing(folder, error);
    return !error;
}

// An unreadable file counts as one without the text.
bool FileMentions(const fs::path& file, const std::string& text) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace

// The empty root is tested first: joined to a module name it would give a relative path, and the
// answer would depend on the current directory.
bool ModuleLoaded(const DiagnosisSources& sources, const std::string& module) {
    std::error_code ignored;
    return !sources.SysModuleRoot.empty() &&
           fs::is_directory(sources.SysModuleRoot / module, ignored);
}

const AccountDatabase& AccountsOf(const DiagnosisSources& sources) {
    return sources.Accounts ? *sources.Accounts : NameService();
}

// Goes from evidence that parport is running to evidence that it could be loaded. Doubt counts as
// support, because false makes DiagnoseLpt tell the user to boot another kernel.
bool KernelHasParportSupport(const DiagnosisSources& sources) {
    std::error_code ignored;
    if (fs::is_directory(sources.ProcRoot, ignored) || ModuleLoaded(sources, "parport"))
        return true;
    if (sources.SysModuleRoot.empty())
        return true; // not told where to look: do not claim what cannot be known
    const fs::path modules = KernelModules(sources);
    if (modules.empty() || !Readable(modules))
        // Hidden (ProtectKernelModules=) or not installed: the configuration may still tell.
        return ConfiguredWithParport(sources).value_or(true);
    const fs::path module = modules / "kernel/drivers/parport/parport.ko";
    // Distributions may compress their modules, so parport.ko.xz counts as much as the plain
    // parport.ko.
    for (const char* suffix : {"", ".xz", ".zst", ".gz"})
        if (fs::exists(module.string() + suffix, ignored))
            return true;
    // modules.builtin covers a driver compiled into the kernel, modules.dep one stored outside the
    // usual folder. The search is for part of a line, so compressed names match too.
    return FileMentions(modules / "modules.builtin", "drivers/parport/parport.ko") ||
           FileMentions(modules / "modules.dep", "drivers/parport/parport.ko");
}

namespace problem {

PortProblem NoParportKernel() {
    return {"this kernel has no parallel-port support (no parport driver, built in or as a module)",
            "boot a kernel built with parallel-port support (CONFIG_PARPORT, CONFIG_PARPORT_PC and "
            "CONFIG_PPDEV), such as Debian's own"};
}

// For RawAccess::Refused; NoDriverNoPortIo is the counterpart for RawAccess::Unsupported, where
// becoming root would not help.
PortProblem NoDriverRawRefused() {
    return {"no parallel-port driver is loaded, and raw port I/O is not allowed (it needs root)",
            "sudo modprobe -a parport_pc ppdev"};
}

PortProblem NoDriverNoPortIo() {
    return {"no parallel-port driver is loaded, and this system has no raw port I/O",
            "sudo modprobe -a parport_pc ppdev"};
}

// DiagnoseLpt adds this as a warning, since raw port I/O still offers a way to the port.
PortProblem NoDriverRaw() {
    return {"no parallel-port driver is loaded; the port is reached by raw port I/O, which needs "
            "root, and an ECP port is left in whatever mode the firmware set",
            "sudo modprobe -a parport_pc ppdev"};
}

PortProblem NoPortDriver() {
    return {"the kernel knows no parallel port: module parport_pc is not loaded",
            "sudo modprobe -a parport_pc ppdev"};
}

// DiagnoseLpt comes here when parport_pc is loaded or the kernel lists some other port, so loading
// a driver is not the remedy.
PortProblem NoPortAt(unsigned long address) {
    return {"no port at " + HexText(address),
            "enable the port in the firmware setup, or fit a card"};
}

PortProblem PpdevNotLoaded() {
    return {"no such device: module ppdev is not loaded (the kernel's port driver has the port, so "
            "raw port I/O must not drive it)",
            "sudo modprobe ppdev"};
}

PortProblem PpdevNoNode() {
    return {"no such device although module ppdev is loaded",
            "check that udev runs and makes the parport devices (sudo udevadm trigger)"};
}

PortProblem NotCharacterDevice() {
    return {"is not a character device (a link or a file someone put there), so it is not opened",
            "remove it; udev makes the device when module ppdev is loaded"};
}

// The account is already in the group and only the running session lacks it, so the remedy has no
// join command, unlike NotInGroup.
PortProblem SessionPredatesGroup(const std::string& user, const std::string& group) {
    return {SessionPredatesGroupText(user, group), NewLoginRemedy};
}

// Meant for a node whose group bits do grant access: with mode 0660, NodeProblem finds both read
// and write in the group digit, so joining the group helps. NodeProblem builds ownership in the
// form "root:lp mode 0660".
PortProblem NotInGroup(const std::string& user, const std::string& group,
                       const std::string& ownership) {
    return {"permission denied (" + ownership + "), and " + user + " is not in group " + group,
            JoinGroupCommand(user, group) + ", then " + NewLoginRemedy};
}

PortProblem NotInGroupForPorts(const std::string& user, const std::string& group) {
    return {user + " is not in group " + group +
                ", which every parallel-port device belongs to: once the kernel has the ports, "
                "that stands in the way too",
            JoinGroupCommand(user, group) + ", then " + NewLoginRemedy};
}

// With mode 0600 the group digit is 0, so membership would change nothing and the node's mode has
// to be restored.
PortProblem NoGroupMayUse(const std::string& ownership) {
    return {"permission denied (" + ownership + "): no group may use it",
            "restore Debian's rule for ppdev devices (group lp, mode 0660): sudo udevadm trigger"};
}

PortProblem PermissionDenied() {
    return {"permission denied", "korvan12-cli doctor tells why"};
}

// The remedy stays empty, as an arbitrary errno does not tell what would help.
PortProblem OpenFailed(int error) {
    return {"cannot open the device: " + Message(error), ""};
}

PortProblem ClaimFailed(int error) {
    return {"cannot claim the port: " + Message(error), ""};
}

// Each registered device needs a remedy of its own, so the remedies stand inside the text and the
// Remedy field stays empty. For "lp" and "ppdev0" the text starts with "busy, ", describes the
// printer driver, then after "; and " the program that has parport0 open.
PortProblem ClaimRefused(const std::vector<std::string>& registered, const fs::path& devRoot,
                         bool lpLoaded) {
    std::string reason;
    for (const std::string& name : registered) {
        std::string clause;
        if (name == "lp") {
            clause =
                "the printer driver lp is registered on the port (" + std::string(LpRemedy) + ")";
        } else if (const auto minor = PpdevMinor(name)) {
            // Built on devRoot, so that the fuser command names the node in the same folder the
            // backend uses.
            const std::string device = (devRoot / KernelPortName(*minor)).string();
            clause.append("another program has ")
                .append(device)
                .append(" open (close it; fuser -v ")
                .append(device)
                .append(" names it)");
        } else {
            clause = "the driver " + name + " is registered on the port (unload its module)";
        }
        reason += reason.empty() ? "busy, " : "; and ";
        reason += clause;
    }
    if (!reason.empty())
        return {reason, ""};
    // The kernel refuses an exclusive claim only for another registered device, but it lists only
    // the first one registered on a port, and not at all once that one is gone.
    reason = "busy: another driver or program is registered on the port, which the kernel does "
             "not name";
    // Only a likely cause here, since nothing was listed; a listed lp has already been named by
    // the loop.
    if (lpLoaded)
        reason += "; the printer driver lp is loaded, and it registers on every port (" +
                  std::string(LpRemedy) + ")";
    return {reason, ""};
}

PortProblem PortGone() {
    return {"the port has gone from the kernel's list (an adapter unplugged)",
            "plug it in again and start the program again"};
}

PortProblem PortLost() {
    return {"the port has gone from the kernel's list while in use (an adapter unplugged)",
            "plug it in again"};
}

// DiagnoseLpt asks for this only when the modes file could be read, so an unread list is not taken
// for a missing mode.
PortProblem NoTristate(const std::string& modes) {
    return {"the port cannot turn its data lines to inputs (no TRISTATE among its modes " + modes +
                "), so the module cannot be read",
            "set the port to bidirectional (PS/2), EPP or ECP in the firmware setup"};
}

// The port is still used, so DiagnoseLpt gives this as a warning; number is the kernel's port
// number, which need not match the LPT's.
PortProblem UsbAdapter(const std::string& lpt, unsigned number) {
    return {KernelPortName(number) + " is used as " + lpt +
                " although it is no port of the PC but an adapter without an I/O address (a USB "
                "parallel adapter): each byte transfer is a USB request, so the module is read "
                "slowly, if at all",
            "use a port of the PC or a PCI card"};
}

} // namespace problem

} // namespace platform
