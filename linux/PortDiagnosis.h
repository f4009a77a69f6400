#pragma once

// What stands between this user and the printer ports, found from what the kernel and the system
// expose, each problem with its remedy. DiagnosisReport puts it in the backend-neutral report that
// korvan12-cli doctor prints; the window's standard-error lines (LinuxPort) give the same answers
// for the same causes.

#include "LinuxPort.h"
#include "PortBackend.h"
#include "PortReport.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Whether this user can open a device node for reading and writing.
enum class NodeAccess {
    Yes,           // by owner, group or other bits, with this process's ids
    AfterNewLogin, // the account is in the node's group in the group database, the process not yet
    No,            // neither: the account is not in the group
    NoNode,        // there is no node, or it is not a character device
};

struct DeviceNodeReport {
    std::filesystem::path Path;
    NodeStatus Status;
    std::string OwnerName; // from the account database; the number when it is not there
    std::string GroupName; // from the group database; the number when it is not there
    NodeAccess Access = NodeAccess::NoNode;
};

// The node at path as this user finds it, owner and group named from the account databases.
DeviceNodeReport ReportNode(const std::filesystem::path& path, const DiagnosisSources& sources,
                            const UserIdentity& user);
// What keeps this user from opening the node, when its owner, group and mode tell: not a character
// device, a session older than the group membership, not in the group, no group may use it.
std::optional<PortProblem> NodeProblem(const DeviceNodeReport& node, const UserIdentity& user);

struct KernelPortReport {
    KernelPort Port;
    DeviceNodeReport Node;
    PortHolders Holders;
    std::optional<LinuxPort::Lpt> UsedAs; // what LinuxPort maps it to, if anything
};

struct ModulesLoaded {
    bool ParportSupport = true; // the kernel has parport, loaded or loadable
    bool Parport = false;
    bool ParportPc = false;
    bool Ppdev = false;
    bool Lp = false;
};

enum class RawAccess {
    Available,   // ioperm granted the three addresses (and they were given back at once)
    Refused,     // no CAP_SYS_RAWIO
    Unsupported, // the processor has no I/O ports
};

struct PortDiagnosis {
    bool ParportTree = false; // the kernel's parport proc tree exists
    ModulesLoaded Modules;
    std::vector<KernelPortReport> Ports; // in the kernel's numbering
    // The kernel port number of LPT1 and LPT2 as LinuxPort maps them.
    std::array<std::optional<unsigned>, 2> Lpt;
    std::array<RawAccess, 2> Raw{RawAccess::Refused, RawAccess::Refused}; // at 0x378 and 0x278
    LinuxPort::Lpt Chosen = LinuxPort::Lpt::Lpt1;
    // Every problem found, those of the chosen port first.
    std::vector<Finding> Findings;
    std::size_t ChosenFindings = 0; // how many of Findings are about the chosen port
    // The chosen port can be opened by this user now, by ppdev or raw port I/O, as far as the
    // files tell; the final word is LinuxPort's own Open on it.
    bool ChosenUsable = false;
};

// Looks at everything but the port's lines: modules, the proc tree, the device nodes and the
// user's groups, the registered devices, and raw port access through system (ioperm of the three
// legacy addresses of each LPT, given back at once; no other call is made, no port is opened).
PortDiagnosis DiagnosePorts(LinuxSystemCalls& system, const DiagnosisSources& sources,
                            const UserIdentity& user, LinuxPort::Lpt chosen);

// A finding from a cause, about subject.
Finding FindingOf(Finding::Severity level, std::string subject, const PortProblem& problem);

// Whether the port's data lines really turn into inputs when the direction bit asks for it,
// checked on an opened port through its two addresses only: two patterns are written to the data
// register, the lines are turned to inputs with every control line at rest (no module drives
// them then), and the data register read back. A port that gives back both patterns keeps driving
// its lines: an ECP port whose mode the kernel's port driver never set (raw port I/O without
// parport_pc), or a port without a bidirectional mode. The port is left at rest with its data lines
// as outputs.
struct TurnaroundCheck {
    bool LinesTurn = false; // at least one read differed from the pattern written before it
    std::array<std::uint8_t, 2> Written{};
    std::array<std::uint8_t, 2> Read{};
};
// A file mode as the findings write it: "0660".
std::string ModeText(unsigned mode);

TurnaroundCheck CheckDataLineTurnaround(PortBackend& port, LinuxPort::Lpt lpt);
// The finding for a check whose lines did not turn; nothing when they did.
std::optional<Finding> TurnaroundFinding(const TurnaroundCheck& check, LinuxPort::Lpt lpt,
                                         LinuxPort::Access via);

} // namespace platform
