#pragma once

// A Linux PC in a temporary folder: its parport proc tree, its /dev and its kernel (ppdev and the
// PC port driver) behind the Linux backend's system-call seam, with the simulated printer port and
// its modules as the hardware. The real LinuxPort runs on it unchanged, so tests, the benchmarks
// and the command-line program's tests drive the backend's own code paths against a module.
//
// Not part of the shipped programs: it lives in its own library, korvan_virtual_ppdev.

#include "LinuxPort.h"
#include "PortDiagnosis.h"
#include "SimulatedPort.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace platform {

// The files the backend and the diagnosis read, laid out in a fresh temporary folder that goes
// away with the object:
//   <folder>/proc/sys/dev/parport   default/ and one parportN/ per port: base-addr, irq, modes,
//                                   devices/active and devices/<name>/timeslice per registered
//                                   device, as the kernel's parport sysctl tree has them
//   <folder>/dev                    parportN, an empty regular file standing for ppdev's node
//   <folder>/sys/module             one folder per loaded module
//   <folder>/sys/bus/parport/devices  a link per registered device into sys/devices/parportN
//   <folder>/lib/modules/virtual    the kernel's parport module, to be loaded
// The account databases are a list of the tree's own (Accounts), which the backend and the
// diagnosis ask as they ask the system's name service: no file of the machine running the test is
// read. A new tree holds the parport proc tree with only its "default" entry and the modules
// parport, parport_pc and ppdev loaded, no port, account root, and groups root (gid 0) and lp (gid
// 7) without members.
class VirtualParportTree {
public:
    struct Port {
        unsigned Number = 0;
        unsigned long Base = 0x378;   // 0 for a USB adapter
        unsigned long BaseHi = 0x778; // the ECP registers; 0 where there are none
        std::string Modes = "PCSPP,TRISTATE,COMPAT,EPP,ECP";
        int Irq = -1;           // -1: none
        bool DeviceNode = true; // /dev/parportN exists (ppdev is loaded and attached to it)
    };

    VirtualParportTree();
    ~VirtualParportTree();
    VirtualParportTree(const VirtualParportTree&) = delete;
    VirtualParportTree& operator=(const VirtualParportTree&) = delete;

    // Adds parportN to the proc tree and, when asked, /dev/parportN as a character device owned by
    // root, group lp (7), mode 0660, as Debian's udev makes it.
    void AddPort(const Port& port);
    // Registers a device on parportN as the kernel lists it: devices/<name>/, and devices/active
    // names it when active. "lp" for the printer driver (registered, not active, at rest),
    // "ppdev1" for another program that has /dev/parport1 open and claimed.
    // The proc tree lists only the first device registered on a port, as the kernel's does; the
    // parport bus (sys/bus/parport/devices) lists every one.
    void RegisterDevice(unsigned number, const std::string& name, bool active = false);
    void UnregisterDevice(unsigned number, const std::string& name);
    // Every device registered on parportN, in the order they registered.
    std::vector<std::string> Registered(unsigned number) const;
    // devices/active names this device; empty: "none".
    void SetActive(unsigned number, const std::string& name);
    // The node's owner, group and mode as stat(2) would give them.
    void SetNode(unsigned number, uid_t owner, gid_t group, unsigned mode);
    // The port leaves the kernel, as when a USB adapter is pulled: parportN goes from the proc
    // tree and /dev/parportN goes; devices registered on it stay registered until they let go.
    void RemovePort(unsigned number);
    // No parport driver at all: the proc tree goes.
    void RemoveProcTree();
    // A kernel built without parport: no proc tree, no module loaded, none to load.
    void RemoveParportSupport();
    // The modules folder as a service with ProtectKernelModules= finds it: there, but it cannot be
    // listed (mode 0; root, whom the mode does not stop, finds none).
    void HideKernelModules();
    // The whole text of the kernel's configuration (boot/config-virtual); none until set.
    void SetKernelConfig(const std::string& text);
    void LoadModule(const std::string& name);
    void UnloadModule(const std::string& name);
    // The accounts and groups the name service knows on this machine.
    AccountList& Accounts() { return *AccountsListed; }

    std::filesystem::path ProcRoot() const { return Folder / "proc/sys/dev/parport"; }
    std::filesystem::path DevRoot() const { return Folder / "dev"; }
    std::filesystem::path SysModuleRoot() const { return Folder / "sys/module"; }
    std::filesystem::path SysBusRoot() const { return Folder / "sys/bus/parport/devices"; }
    std::filesystem::path KernelModulesRoot() const { return Folder / "lib/modules/virtual"; }
    std::filesystem::path KernelConfigFile() const { return Folder / "boot/config-virtual"; }
    NodeStatus StatNode(const std::filesystem::path& path) const;
    // Every path of this tree, StatNode and the accounts, for DiagnosePorts.
    DiagnosisSources Sources() const;

private:
    std::filesystem::path Folder;
    std::map<std::string, NodeStatus> Nodes; // by path
    std::map<unsigned, std::vector<std::string>> Registrations;
    std::shared_ptr<AccountList> AccountsListed = std::make_shared<AccountList>();
};

// ppdev and the PC port driver over the simulated port, as the kernel's sources define them:
// - open of /dev/parportN: ENOENT when the tree has no such node, or the error set for the path.
// - PPEXCL before the first claim asks for an exclusive registration. PPCLAIM registers the device
//   (as "ppdevN": on the parport bus, in the proc tree's devices/ only when it is the port's first
//   registered device, and in devices/active while claimed) and fails with
//   ENXIO when any other device is registered on the port, exclusive or not, or when the port is
//   not in the proc tree; without PPEXCL it fails with ENXIO only against an exclusive holder, and
//   a port that another device has claimed would make it sleep, which this machine refuses with
//   EAGAIN instead of hanging the test.
// - The claim restores the device's saved control register: 0x0C (0x1C when the port has an IRQ,
//   since ppdev has an interrupt handler), written to the port; the release saves it.
// - PPWCONTROL writes bits 0 to 3 of its argument into the control register and keeps the others
//   (the direction and interrupt bits), then writes the whole register to the port; bit 5 in the
//   argument also turns the data lines to inputs, in a write of its own before, as parport_pc
//   does. PPRCONTROL gives bits 0 to 3 of the driver's copy of the register without a port read.
// - PPDATADIR sets (nonzero) or clears bit 5 and writes the whole register to the port.
// - PPWDATA and PPRDATA write and read the data register. Every data or control request before
//   PPCLAIM fails with EINVAL, as does any request ppdev does not know.
// - PPGETMODES gives the port's modes (from its modes file), or ENODEV once the port is not in the
//   proc tree: parport_find_number finds no port of the device's number.
// - Unplug() removes a port as its driver does when an adapter is pulled (parport_remove_port):
//   the port leaves the proc tree and /dev, and the descriptors still open on it go on with the
//   kernel's dead operations: every data and control request succeeds, writes reach nothing and
//   reads give 0.
// - ioperm is refused with EPERM (or the error set) unless raw access is granted; then outb and
//   inb at the legacy addresses 0x378-0x37A and 0x278-0x27A reach the simulated port as they are.
// Kernel port N is carried by the simulated LPT2 when its base is 0x278, otherwise by LPT1, unless
// Wire() says otherwise. Every call is counted.
class VirtualPpdev final : public LinuxSystemCalls {
public:
    struct CallCounts {
        long Open = 0;
        long Ioctl = 0;
        long Close = 0;
        long Ioperm = 0;
        long Outb = 0;
        long Inb = 0;
        long Total() const { return Open + Ioctl + Close + Ioperm + Outb + Inb; }
        bool operator==(const CallCounts&) const = default;
    };

    VirtualPpdev(SimulatedPort& port, VirtualParportTree& tree);
    ~VirtualPpdev() override;
    VirtualPpdev(const VirtualPpdev&) = delete;
    VirtualPpdev& operator=(const VirtualPpdev&) = delete;

    // Kernel port N is carried by this simulated port.
    void Wire(unsigned number, SimulatedPort::Port port);
    // Kernel port N goes away under whoever has it open (see above).
    void Unplug(unsigned number);
    // open(2) of this path fails with this errno (EACCES, ENODEV...); 0 lets it open again.
    void SetOpenError(const std::string& path, int error);
    // Raw port I/O (ioperm) for the process, as CAP_SYS_RAWIO would give it. Without it ioperm
    // fails with EPERM, or with the error set here (ENOSYS: a system without I/O ports).
    void SetRawAccess(bool granted) { RawGranted = granted; }
    void SetRawAccessError(int error) { RawError = error; }
    // The port keeps driving its data lines whatever bit 5 says, as an ECP port whose mode nobody
    // set up does: a read of the data register then gives the port's own latch.
    void SetDataLinesAlwaysDriven(SimulatedPort::Port port, bool driven);

    const CallCounts& Counts() const { return Calls; }
    void ResetCounts() { Calls = {}; }
    // Descriptors open now, and ports granted by ioperm now: both 0 once a backend gave all back.
    int OpenDescriptors() const { return static_cast<int>(Files.size()); }
    int RawGrants() const { return static_cast<int>(Granted.size()); }

    int Open(const std::string& path, int flags) override;
    int Ioctl(int fd, unsigned long request, void* argument) override;
    int Close(int fd) override;
    int Ioperm(unsigned long from, unsigned long count, int turnOn) override;
    void Outb(std::uint8_t value, std::uint16_t address) override;
    std::uint8_t Inb(std::uint16_t address) override;

private:
    struct OpenFile {
        unsigned Number = 0;
        bool Exclusive = false;
        bool Registered = false;
        bool Claimed = false;
        bool Dead = false; // its port was unplugged: the kernel's dead operations
        std::uint8_t SavedControl = 0x0C;
    };
    struct PortRegisters {
        std::uint8_t Control = 0x0C;
        std::uint8_t Latch = 0;
        bool AlwaysDriven = false;
    };

    SimulatedPort::Port WireOf(unsigned number) const;
    PortRegisters& RegistersOf(SimulatedPort::Port port);
    void WriteControlRegister(unsigned number, std::uint8_t value);
    std::uint8_t ReadDataRegister(SimulatedPort::Port port);
    void Unregister(int fd, OpenFile& file);
    std::optional<int> PortIrq(unsigned number) const; // nothing when the port is not listed
    bool IsGranted(std::uint16_t address) const;

    SimulatedPort& Hardware;
    VirtualParportTree& Tree;
    std::map<unsigned, SimulatedPort::Port> Wires;
    std::map<std::string, int> OpenErrors;
    std::map<int, OpenFile> Files;
    std::array<PortRegisters, 2> Registers{};
    std::set<unsigned long> Granted; // first addresses granted by ioperm
    bool RawGranted = false;
    int RawError = EPERM;
    int NextFd = 3;
    CallCounts Calls;
};

// A Linux PC put together for tests and measurements: the printer-port hardware (Hardware, where
// the caller adds modules), the kernel's view of it (Tree, Kernel) and the real Linux backend on
// top (Backend, whose error lines go to Errors). Under ppdev both onboard ports are listed,
// parport0 at 0x378 and parport1 at 0x278 (unless other ports are given); with raw access no
// parport driver is loaded and the process may use the port instructions, as root would.
struct VirtualLinuxPc {
    enum class Access { Ppdev, Raw };

    explicit VirtualLinuxPc(
        Access access = Access::Ppdev, SimulatedPort::Clock clock = {},
        const std::vector<VirtualParportTree::Port>& ports = {{0, 0x378, 0x778}, {1, 0x278, 0x678}})
        : Hardware(std::move(clock)) {
        // An ordinary user who is not in group lp, whoever runs the test.
        Backend.SetUser({1000, 1000, {}, "tester"});
        if (access == Access::Ppdev) {
            for (const auto& port : ports)
                Tree.AddPort(port);
        } else {
            Tree.RemoveProcTree();
            Kernel.SetRawAccess(true);
        }
    }

    SimulatedPort Hardware;
    VirtualParportTree Tree;
    VirtualPpdev Kernel{Hardware, Tree};
    std::ostringstream Errors;
    LinuxPort Backend{Kernel, Tree.Sources(), Errors};
};

} // namespace platform
