#pragma once

#include "Lpt.h"
#include "PortBackend.h"
#include "PortProblems.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Every system call the Linux backend makes, and nothing else, so that tests can replay them
// against the real backend code on machines without a printer port. Failures come back as the
// negated errno, the way the kernel returns them, so that no caller has to catch the global errno
// before the next call overwrites it.
class LinuxSystemCalls {
public:
    virtual ~LinuxSystemCalls() = default;

    // open(2): the descriptor, or -errno.
    virtual int Open(const std::string& path, int flags) = 0;
    // ioctl(2): the call's result (0 for every request used here), or -errno.
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    // close(2): 0, or -errno.
    virtual int Close(int fd) = 0;
    // ioperm(2): 0, or -errno; -ENOSYS where the processor has no I/O ports.
    virtual int Ioperm(unsigned long from, unsigned long count, int turnOn) = 0;
    virtual void Outb(std::uint8_t value, std::uint16_t address) = 0;
    virtual std::uint8_t Inb(std::uint16_t address) = 0;
};

// The calls themselves. One object serves the whole process.
LinuxSystemCalls& RealLinuxSystemCalls();

// One port as the kernel's parport driver lists it under <proc root>/parportN.
struct KernelPort {
    unsigned Number = 0;     // N of parportN
    unsigned long Base = 0;  // the first number of base-addr
    bool ModesKnown = false; // the modes file could be read
    bool Tristate = false;   // TRISTATE is among the modes
    std::string Modes;       // the modes as the kernel lists them, without the newline

    // A port without an I/O address: USB parallel adapters register with base 0 and carry every
    // transfer through operations of their own (a USB round trip each), and raw port I/O can never
    // reach them.
    bool NoIoAddress() const { return Base == 0; }
};

// The ports the kernel knows, in its numbering; nothing when the proc tree is missing, which means
// that no parport driver is loaded at all. The parport module alone makes the tree with its
// "default" entry and no port: the ports come with a port driver (parport_pc for the PC's own
// ports and PCI cards, uss720 and the like for USB adapters).
std::optional<std::vector<KernelPort>> ListKernelPorts(const std::filesystem::path& procRoot);

// Which kernel port is LPT1 and which LPT2, as LinuxPort opens them: LPT1 is the port at 0x378 and
// LPT2 the port at 0x278; an LPT left without a port takes the first port not yet taken, in the
// kernel's numbering, ports with an I/O address (the PC's own, PCI and PCIe cards) before those
// without (USB adapters), which the backend takes only with a line saying so.
std::array<std::optional<KernelPort>, 2> MapLptPorts(const std::vector<KernelPort>& ports);

// The parport devices registered on a kernel port. The proc tree's <proc root>/parportN/devices/
// has one entry per registered device as documented ("lp" for the printer driver, "ppdevN" for a
// program that has /dev/parportN open and has claimed it once), and the file "active" naming the
// device that has the port claimed at this moment ("none" when nobody has); but the kernel lists
// only the first device registered on a port there, and nobody once that one is gone, while the
// others stay registered. The parport bus in sysfs lists every one ("lp.1" under parport1).
struct PortHolders {
    bool Known = false;                  // the devices folder could be read
    std::vector<std::string> Registered; // sorted, each once; "active" itself is not among them
    std::string Active;                  // empty when "none" or unreadable
};
// From the proc tree alone.
PortHolders ReadPortHolders(const std::filesystem::path& procRoot, unsigned number);
// From the proc tree and the parport bus.
PortHolders ReadPortHolders(const DiagnosisSources& sources, unsigned number);

// The two printer ports of a Linux PC, reached without root through the kernel's user-space
// parallel-port interface (ppdev, /dev/parportN, group lp), or by raw port I/O (ioperm, which needs
// CAP_SYS_RAWIO) only where ppdev has no device for a port.
//
// The callers address the ports by the legacy I/O addresses, LPT1 at 0x378/0x37A and LPT2 at
// 0x278/0x27A; those four are the only addresses this backend ever reads or writes. Any other
// address is refused here, whatever the caller passes: a write is dropped and a read gives 0xFF,
// and neither reaches the hardware. Under ppdev the addresses only select the port; the kernel
// knows where its registers really are, so a PCI or PCIe card elsewhere works as LPT1 or LPT2.
// Raw port I/O, for the same reason, never touches an ECP port's mode register (base + 0x402): an
// ECP port that no kernel driver set up may stay in its standard mode, ignore the direction bit
// and keep driving its data lines during a read (CheckDataLineTurnaround in PortDiagnosis.h tells).
//
// Which kernel port is which (from <proc root>/parportN/base-addr): see MapLptPorts. A machine
// whose only port is a card uses it as LPT1, and one with two cards uses them as LPT1 and LPT2.
//
// Raw port I/O is used only for an LPT whose legacy address no kernel port has: where the kernel's
// port driver has the port, the printer driver lp may print on it at any moment, and only ppdev
// shares it safely. A port reached by raw port I/O must keep two complementary patterns written to
// its data register (an empty bus reads 0xFF), or it is not there.
//
// Open() claims every port it can, exclusively (PPEXCL), and holds both claims until Close(), also
// when the window uses only one of them: the other port is free again when the program ends. When
// a port cannot be claimed it writes one line to the error stream naming the port, the device, the
// reason and the remedy (in the words of PortProblems.h, as the diagnosis has them), because the
// tester does not act on the result of Open() and the operator would otherwise see only a module
// that does not answer. ppdev refuses an exclusive claim with ENXIO whoever else is registered on
// the port (the printer driver lp, which registers on every port when it loads, another ppdev
// user, a second copy of this program), so the line names them from the registered devices. A port
// taken without an I/O address (a USB adapter) gets a line too, as does a port without the
// TRISTATE mode.
// It returns nonzero when at least one of the two ports is usable: an operator with one port must
// be able to work with it, and the port list of the window picks the port, not the backend. A port
// that was not opened ignores writes and reads 0xFF, as a port without a module would.
//
// OpenOnly() claims one port the same way, the other left alone, and writes no line for a port it
// cannot claim (Opening() has the reason). On a port it holds through ppdev it checks that the
// kernel still has the port (PPGETMODES, which touches no register): once a port has gone (a USB
// adapter pulled, whose driver then removes the port), ppdev's transfers on it neither fail nor
// reach anything, writes vanish and reads give 0, so only that question tells.
class LinuxPort : public PortBackend {
public:
    using Lpt = platform::Lpt;
    enum class Access { None, Ppdev, Raw };

    struct PortStatus {
        Access Via = Access::None;
        std::string Device; // "/dev/parport0", "ports 0x378-0x37A", or empty when not open
        // Why the port was not opened, as the error line said, and the device it named;
        // nothing when it was opened.
        std::optional<PortProblem> Problem;
        std::string ProblemDevice;
    };

    // The real system calls on the real system's files, errors to standard error.
    LinuxPort();
    LinuxPort(LinuxSystemCalls& system, DiagnosisSources sources, std::ostream& errors);
    // procRoot stands for /proc/sys/dev/parport and devRoot for /dev; nothing else is looked at.
    LinuxPort(LinuxSystemCalls& system, std::filesystem::path procRoot,
              std::filesystem::path devRoot, std::ostream& errors);
    // Gives back what is still open, so that no claim outlives the object.
    ~LinuxPort() override;

    LinuxPort(const LinuxPort&) = delete;
    LinuxPort& operator=(const LinuxPort&) = delete;

    // Closes first when anything is open, then claims both ports afresh.
    std::int32_t Open() override;
    void Close() override;
    std::int32_t OpenOnly(Lpt port) override;
    void CloseOnly(Lpt port) override;
    void WritePort(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t ReadPort(std::uint16_t address) override;

    PortStatus Status(Lpt port) const;
    std::optional<PortOpening> Opening(Lpt port) const override;
    // DiagnosePorts on this backend's system calls, sources and user, as DiagnosisReport puts it.
    std::optional<PortReport> Diagnose(Lpt chosen) const override;
    // The chosen port's status and, when it opened, the data-line turnaround check on it.
    void ExamineOpened(Lpt chosen, PortReport& report) override;

    // How raw port I/O names the port's addresses: "ports 0x378-0x37A".
    static std::string RawDevice(Lpt port);

    // The name that starts each line written to the error stream ("korvan12" unless told), so
    // that a line says which program could not use the port.
    void SetProgramName(std::string name) { ProgramName = std::move(name); }
    // Whose permission a refused open is explained for; unset: this process's.
    void SetUser(UserIdentity user) { User = std::move(user); }

private:
    struct PortState {
        Access Via = Access::None;
        int Fd = -1;
        bool DataInput = false; // the data lines are inputs (ppdev only)
        std::string Device;
        std::optional<PortProblem> Problem;
        std::string ProblemDevice;
    };
    enum class RawResult { Opened, Refused, Unsupported, Absent };

    void OpenPort(Lpt port, const std::optional<std::vector<KernelPort>>& kernelPorts,
                  const std::optional<KernelPort>& mapped);
    void OpenPpdev(Lpt port, const KernelPort& kernelPort);
    RawResult OpenRaw(Lpt port);
    void ClosePort(Lpt port);
    bool DataLinesKeep(Lpt port);
    PortProblem PermissionProblem(const std::string& device);
    void WriteControl(PortState& state, std::uint8_t value);
    void SetDataInput(PortState& state, bool input);
    void Report(Lpt port, const std::string& device, const PortProblem& problem);
    void Warn(Lpt port, const std::string& device, const PortProblem& problem);
    PortState& StateOf(Lpt port) { return Ports[IndexOf(port)]; }
    const PortState& StateOf(Lpt port) const { return Ports[IndexOf(port)]; }

    LinuxSystemCalls& System;
    DiagnosisSources Sources;
    std::optional<UserIdentity> User;
    std::ostream& Errors;
    std::string ProgramName = "korvan12";
    // Set while OpenOnly() claims: a port that cannot be claimed gets no line.
    bool Quiet = false;
    std::array<PortState, 2> Ports{};
};

} // namespace platform
