#include "LinuxPort.h"

#include "DiagnosisReport.h"
#include "PortDiagnosis.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <linux/ppdev.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define KORVAN_HAS_PORT_IO 1
#else
#define KORVAN_HAS_PORT_IO 0
#endif

namespace platform {

namespace {

// The port table (Lpt.h) is also the allow-list: no address outside it is ever read or written.
// Control register bits 0 to 3 are the only ones with a connector pin that PPWCONTROL drives; bit 5
// turns the data lines around.
constexpr std::uint8_t ControlLineBits = ControlBits::Lines;
constexpr std::uint8_t DataInputBit = ControlBits::DataInput;

std::optional<std::string> ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// base-addr holds the base and the ECP base, decimal and tab-separated ("888\t1912\n").
std::optional<unsigned long> BaseAddress(const std::string& text) {
    std::istringstream in(text);
    std::string first;
    if (!(in >> first))
        return std::nullopt;
    unsigned long base = 0;
    const char* end = first.data() + first.size();
    const auto [stop, error] = std::from_chars(first.data(), end, base);
    if (error != std::errc{} || stop != end)
        return std::nullopt;
    return base;
}

// modes is a comma-separated list of mode names ("PCSPP,TRISTATE,EPP,ECP\n").
bool HasMode(const std::string& text, const std::string& mode) {
    std::istringstream in(text);
    std::string name;
    while (std::getline(in, name, ',')) {
        const auto first = name.find_first_not_of(" \t\n");
        const auto last = name.find_last_not_of(" \t\n");
        if (first != std::string::npos && name.substr(first, last - first + 1) == mode)
            return true;
    }
    return false;
}

// open(2) gives these when ppdev has no device behind the name: no node (ENOENT), or a node
// without its driver (ENXIO, ENODEV).
bool NoPpdevDevice(int error) {
    return error == ENOENT || error == ENXIO || error == ENODEV;
}

class RealCalls final : public LinuxSystemCalls {
public:
    int Open(const std::string& path, int flags) override {
        const int fd = ::open(path.c_str(), flags);
        return fd < 0 ? -errno : fd;
    }
    int Ioctl(int fd, unsigned long request, void* argument) override {
        const int result = ::ioctl(fd, request, argument);
        return result < 0 ? -errno : result;
    }
    int Close(int fd) override { return ::close(fd) < 0 ? -errno : 0; }
#if KORVAN_HAS_PORT_IO
    int Ioperm(unsigned long from, unsigned long count, int turnOn) override {
        return ::ioperm(from, count, turnOn) < 0 ? -errno : 0;
    }
    void Outb(std::uint8_t value, std::uint16_t address) override {
        ::outb(value, address);
    }
    std::uint8_t Inb(std::uint16_t address) override {
        return ::inb(address);
    }
#else
    // No I/O port space: ioperm refuses, so Outb and Inb are never reached.
    int Ioperm(unsigned long, unsigned long, int) override {
        return -ENOSYS;
    }
    void Outb(std::uint8_t, std::uint16_t) override {}
    std::uint8_t Inb(std::uint16_t) override {
        return 0xFF;
    }
#endif
};

} // namespace

std::optional<std::vector<KernelPort>> ListKernelPorts(const std::filesystem::path& procRoot) {
    std::error_code error;
    if (!std::filesystem::is_directory(procRoot, error))
        return std::nullopt;
    std::vector<KernelPort> ports;
    for (const auto& entry : std::filesystem::directory_iterator(procRoot, error)) {
        const auto number = KernelPortNumber(entry.path().filename().string());
        if (!number)
            continue;
        const auto baseText = ReadText(entry.path() / "base-addr");
        const auto base = baseText ? BaseAddress(*baseText) : std::nullopt;
        if (!base)
            continue;
        KernelPort port;
        port.Number = *number;
        port.Base = *base;
        if (const auto modes = ReadText(entry.path() / "modes")) {
            port.ModesKnown = true;
            port.Tristate = HasMode(*modes, "TRISTATE");
            port.Modes = modes->substr(0, modes->find_last_not_of("\n") + 1);
        }
        ports.push_back(port);
    }
    std::sort(ports.begin(), ports.end(),
              [](const KernelPort& a, const KernelPort& b) { return a.Number < b.Number; });
    return ports;
}

std::array<std::optional<KernelPort>, 2> MapLptPorts(const std::vector<KernelPort>& ports) {
    std::array<std::optional<KernelPort>, 2> mapped;
    std::vector<bool> taken(ports.size(), false);
    for (std::size_t lpt = 0; lpt < 2; ++lpt) {
        for (std::size_t i = 0; i < ports.size(); ++i) {
            if (!taken[i] && ports[i].Base == PortAddresses[lpt].Data) {
                mapped[lpt] = ports[i];
                taken[i] = true;
                break;
            }
        }
    }
    // Ports of the PC itself before adapters without an I/O address.
    for (const bool withAddress : {true, false}) {
        for (std::size_t lpt = 0; lpt < 2; ++lpt) {
            for (std::size_t i = 0; i < ports.size() && !mapped[lpt]; ++i) {
                if (!taken[i] && ports[i].NoIoAddress() != withAddress) {
                    mapped[lpt] = ports[i];
                    taken[i] = true;
                }
            }
        }
    }
    return mapped;
}

PortHolders ReadPortHolders(const std::filesystem::path& procRoot, unsigned number) {
    PortHolders holders;
    const auto devices = procRoot / KernelPortName(number) / "devices";
    std::error_code error;
    std::filesystem::directory_iterator entries(devices, error);
    if (error)
        return holders;
    holders.Known = true;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name != "active")
            holders.Registered.push_back(name);
    }
    std::sort(holders.Registered.begin(), holders.Registered.end());
    if (const auto active = ReadText(devices / "active")) {
        const std::string name = active->substr(0, active->find_last_not_of(" \t\n") + 1);
        if (name != "none")
            holders.Active = name;
    }
    return holders;
}

PortHolders ReadPortHolders(const DiagnosisSources& sources, unsigned number) {
    PortHolders holders = ReadPortHolders(sources.ProcRoot, number);
    if (sources.SysBusRoot.empty())
        return holders;
    // Each registered device is a link "<name>.<index>" into the port's own folder.
    const std::string port = KernelPortName(number);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(sources.SysBusRoot, error)) {
        std::error_code unreadable;
        const auto target = std::filesystem::read_symlink(entry.path(), unreadable);
        if (unreadable || target.parent_path().filename() != port)
            continue;
        const std::string name = entry.path().filename().string();
        const auto dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0)
            holders.Registered.push_back(name.substr(0, dot));
    }
    std::sort(holders.Registered.begin(), holders.Registered.end());
    holders.Registered.erase(std::unique(holders.Registered.begin(), holders.Registered.end()),
                             holders.Registered.end());
    return holders;
}

LinuxSystemCalls& RealLinuxSystemCalls() {
    static RealCalls calls;
    return calls;
}

LinuxPort::LinuxPort() : LinuxPort(RealLinuxSystemCalls(), DiagnosisSources{}, std::cerr) {}

LinuxPort::LinuxPort(LinuxSystemCalls& system, DiagnosisSources sources, std::ostream& errors)
    : System(system), Sources(std::move(sources)), Errors(errors) {}

namespace {
DiagnosisSources OnlyTrees(std::filesystem::path procRoot, std::filesystem::path devRoot) {
    DiagnosisSources sources;
    sources.ProcRoot = std::move(procRoot);
    sources.DevRoot = std::move(devRoot);
    sources.SysModuleRoot.clear();
    sources.SysBusRoot.clear();
    sources.Accounts = std::make_shared<AccountList>(); // no names: the numbers are told
    sources.StatNode = [](const std::filesystem::path&) { return NodeStatus{}; };
    return sources;
}
} // namespace

LinuxPort::LinuxPort(LinuxSystemCalls& system, std::filesystem::path procRoot,
                     std::filesystem::path devRoot, std::ostream& errors)
    : LinuxPort(system, OnlyTrees(std::move(procRoot), std::move(devRoot)), errors) {}

LinuxPort::~LinuxPort() {
    LinuxPort::Close();
}

std::int32_t LinuxPort::Open() {
    Close();
    const auto kernelPorts = ListKernelPorts(Sources.ProcRoot);
    std::array<std::optional<KernelPort>, 2> mapped;
    if (kernelPorts)
        mapped = MapLptPorts(*kernelPorts);
    for (const Lpt port : BothLpts)
        OpenPort(port, kernelPorts, mapped[IndexOf(port)]);
    const bool usable = std::any_of(Ports.begin(), Ports.end(), [](const PortState& state) {
        return state.Via != Access::None;
    });
    return usable ? 1 : 0;
}

std::int32_t LinuxPort::OpenOnly(Lpt port) {
    PortState& state = StateOf(port);
    if (state.Via == Access::Raw)
        return 1; // a port on the PC's own addresses does not go away
    if (state.Via == Access::Ppdev) {
        // The kernel looks the port up by the device's number, and finds none once it has gone;
        // no register is touched. Any other answer cannot tell, and the port is kept.
        unsigned int modes = 0;
        if (System.Ioctl(state.Fd, PPGETMODES, &modes) != -ENODEV)
            return 1;
        const std::string device = state.Device;
        ClosePort(port);
        StateOf(port).Problem = problem::PortLost();
        StateOf(port).ProblemDevice = device;
        return 0;
    }
    state = PortState{};
    const auto kernelPorts = ListKernelPorts(Sources.ProcRoot);
    std::optional<KernelPort> mapped;
    if (kernelPorts)
        mapped = MapLptPorts(*kernelPorts)[IndexOf(port)];
    Quiet = true;
    OpenPort(port, kernelPorts, mapped);
    Quiet = false;
    return StateOf(port).Via != Access::None ? 1 : 0;
}

void LinuxPort::OpenPort(Lpt port, const std::optional<std::vector<KernelPort>>& kernelPorts,
                         const std::optional<KernelPort>& mapped) {
    if (mapped) {
        OpenPpdev(port, *mapped);
        return;
    }
    // No kernel port at this LPT's address (MapLptPorts gives a port at the address to its LPT
    // before anything else): no kernel driver can be using it, so raw port I/O may.
    const RawResult raw = OpenRaw(port);
    if (raw == RawResult::Opened)
        return;
    // Nothing there (raw port I/O found no port, or the kernel's port driver found none), unless
    // the kernel has no port driver to tell.
    PortProblem problem = problem::NoPortAt(DataAddressOf(port));
    if (raw != RawResult::Absent) {
        if (!KernelHasParportSupport(Sources))
            problem = problem::NoParportKernel();
        else if (!kernelPorts)
            problem = raw == RawResult::Unsupported ? problem::NoDriverNoPortIo()
                                                    : problem::NoDriverRawRefused();
        else if (kernelPorts->empty() && !ModuleLoaded(Sources, "parport_pc"))
            problem = problem::NoPortDriver();
    }
    Report(port, RawDevice(port), problem);
}

void LinuxPort::OpenPpdev(Lpt port, const KernelPort& kernelPort) {
    const std::string device = (Sources.DevRoot / KernelPortName(kernelPort.Number)).string();
    const int fd = System.Open(device, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // No raw port I/O here, whoever asks: the kernel's port driver has the port, and the
        // printer driver may be printing on it.
        if (NoPpdevDevice(-fd))
            Report(port, device,
                   ModuleLoaded(Sources, "ppdev") ? problem::PpdevNoNode()
                                                  : problem::PpdevNotLoaded());
        else if (-fd == EACCES || -fd == EPERM)
            Report(port, device, PermissionProblem(device));
        else
            Report(port, device, problem::OpenFailed(-fd));
        return;
    }
    // Exclusive, because a shared claim sleeps in the kernel while another device has the port
    // claimed (the printer driver while it prints, another program), and the window, which has one
    // thread, would freeze with it. The exclusive registration is refused at once instead.
    int result = System.Ioctl(fd, PPEXCL, nullptr);
    if (result == 0)
        result = System.Ioctl(fd, PPCLAIM, nullptr);
    if (result < 0) {
        // ENXIO is all ppdev says, whoever is in the way; the registered devices name them.
        std::error_code ignored;
        const bool listed = std::filesystem::is_directory(
            Sources.ProcRoot / KernelPortName(kernelPort.Number), ignored);
        if (result == -ENXIO && !listed)
            Report(port, device, problem::PortGone());
        else if (result == -ENXIO)
            Report(port, device,
                   problem::ClaimRefused(ReadPortHolders(Sources, kernelPort.Number).Registered,
                                         Sources.DevRoot, ModuleLoaded(Sources, "lp")));
        else if (result == -EACCES || result == -EPERM)
            Report(port, device, PermissionProblem(device));
        else
            Report(port, device, problem::ClaimFailed(-result));
        System.Close(fd);
        return;
    }
    // The claim restores this device's own saved port state, which the kernel starts with the
    // control register at 0x0C (0x1C on a port with an IRQ: ppdev has an interrupt handler, and
    // bit 4 drives no line) and the data lines as outputs (init_state of parport_pc). On an ECP
    // port parport_pc keeps the extended control register in PS/2 mode, where bit 5 turns the data
    // lines around.
    StateOf(port) = PortState{Access::Ppdev, fd, false, device, std::nullopt, {}};
    if (kernelPort.ModesKnown && !kernelPort.Tristate)
        Warn(port, device, problem::NoTristate(kernelPort.Modes));
    if (kernelPort.NoIoAddress())
        Warn(port, device, problem::UsbAdapter(NameOf(port), kernelPort.Number));
}

PortProblem LinuxPort::PermissionProblem(const std::string& device) {
    const UserIdentity user = User ? *User : UserIdentity::OfThisProcess();
    const DeviceNodeReport node = ReportNode(device, Sources, user);
    if (auto problem = NodeProblem(node, user))
        return *problem;
    return problem::PermissionDenied();
}

LinuxPort::RawResult LinuxPort::OpenRaw(Lpt port) {
    const int result = System.Ioperm(DataAddressOf(port), RawSpan, 1);
    if (result < 0)
        return result == -ENOSYS ? RawResult::Unsupported : RawResult::Refused;
    StateOf(port) = PortState{Access::Raw, -1, false, RawDevice(port), std::nullopt, {}};
    if (DataLinesKeep(port))
        return RawResult::Opened;
    System.Ioperm(DataAddressOf(port), RawSpan, 0);
    StateOf(port) = PortState{};
    return RawResult::Absent;
}

// A port is there when its data register gives back two complementary patterns written to it with
// the data lines as outputs; an address with nothing behind it reads 0xFF whatever was written.
// The control register is left at rest with the lines as outputs, and the data register as it
// was.
bool LinuxPort::DataLinesKeep(Lpt port) {
    const std::uint16_t data = DataAddressOf(port);
    WritePort(ControlAddressOf(port), ControlBits::Rest);
    const std::uint8_t before = ReadPort(data);
    bool keeps = true;
    for (const std::uint8_t pattern : {std::uint8_t{0x55}, std::uint8_t{0xAA}}) {
        WritePort(data, pattern);
        const std::uint8_t read = ReadPort(data);
        keeps = keeps && read == pattern;
    }
    WritePort(data, before);
    return keeps;
}

void LinuxPort::Close() {
    for (const Lpt port : BothLpts)
        ClosePort(port);
}

void LinuxPort::CloseOnly(Lpt port) {
    ClosePort(port);
}

void LinuxPort::ClosePort(Lpt port) {
    PortState& state = StateOf(port);
    if (state.Via == Access::Ppdev) {
        System.Ioctl(state.Fd, PPRELEASE, nullptr);
        System.Close(state.Fd);
    } else if (state.Via == Access::Raw) {
        System.Ioperm(DataAddressOf(port), RawSpan, 0);
    }
    state = PortState{};
}

void LinuxPort::WritePort(std::uint16_t address, std::uint8_t value) {
    for (std::size_t i = 0; i < 2; ++i) {
        if (address != PortAddresses[i].Data && address != PortAddresses[i].Control)
            continue;
        PortState& state = Ports[i];
        if (state.Via == Access::Raw) {
            System.Outb(value, address);
        } else if (state.Via == Access::Ppdev) {
            if (address == PortAddresses[i].Data) {
                unsigned char data = value;
                System.Ioctl(state.Fd, PPWDATA, &data);
            } else {
                WriteControl(state, value);
            }
        }
        return;
    }
    // Not an address of the port table: refused.
}

std::uint8_t LinuxPort::ReadPort(std::uint16_t address) {
    for (std::size_t i = 0; i < 2; ++i) {
        if (address != PortAddresses[i].Data && address != PortAddresses[i].Control)
            continue;
        PortState& state = Ports[i];
        if (state.Via == Access::Raw)
            return System.Inb(address);
        if (state.Via != Access::Ppdev)
            return 0xFF;
        unsigned char byte = 0xFF;
        if (address == PortAddresses[i].Data) {
            if (System.Ioctl(state.Fd, PPRDATA, &byte) < 0)
                return 0xFF;
            return byte;
        }
        // PPRCONTROL gives bits 0 to 3 only; the direction is ours to remember.
        if (System.Ioctl(state.Fd, PPRCONTROL, &byte) < 0)
            return 0xFF;
        return static_cast<std::uint8_t>((byte & ControlLineBits) |
                                         (state.DataInput ? DataInputBit : 0));
    }
    return 0xFF; // not an address of the port table: refused
}

// The bus writes whole control register values, as it would with a direct write. PPWCONTROL takes
// the same raw register bits, not line levels: ppdev hands its argument to parport_write_control,
// and the PC driver's parport_pc_write_control masks it with PARPORT_CONTROL_STROBE, _AUTOFD, _INIT
// and _SELECT (0x01, 0x02, 0x04, 0x08: register bits 0 to 3) and writes those bits into the control
// register unchanged. Nothing in software inverts them; strobe, auto line feed and select-in are
// inverted by the port hardware exactly as after an outb. So bits 0 to 3 pass through as they are.
// Bit 5 must not: on it the kernel turns the lines to inputs, logs "use data_reverse for this!",
// and never turns them back when a later value clears it; PPDATADIR is the data_reverse and
// data_forward the kernel asks for. Bit 4 (interrupt enable) belongs to the kernel's interrupt
// handling and bits 6 and 7 do nothing, so they are dropped.
//
// The direction changes only when it changes, to inputs before the control lines move and back to
// outputs after them: the module drives the data lines only once the control lines ask it to, and
// stops when they stop asking, so the port and the module never drive the lines at once.
void LinuxPort::WriteControl(PortState& state, std::uint8_t value) {
    const bool input = (value & DataInputBit) != 0;
    if (input && !state.DataInput)
        SetDataInput(state, true);
    unsigned char lines = value & ControlLineBits;
    System.Ioctl(state.Fd, PPWCONTROL, &lines);
    if (!input && state.DataInput)
        SetDataInput(state, false);
}

// PPDATADIR takes an int: nonzero turns the data lines to inputs (reverse), zero to outputs.
// A failed call leaves the remembered direction as it was, so the next control write tries again.
void LinuxPort::SetDataInput(PortState& state, bool input) {
    int reverse = input ? 1 : 0;
    if (System.Ioctl(state.Fd, PPDATADIR, &reverse) == 0)
        state.DataInput = input;
}

void LinuxPort::Report(Lpt port, const std::string& device, const PortProblem& problem) {
    StateOf(port).Problem = problem;
    StateOf(port).ProblemDevice = device;
    if (!Quiet)
        Warn(port, device, problem);
}

void LinuxPort::Warn(Lpt port, const std::string& device, const PortProblem& problem) {
    Errors << ProgramName << ": " << NameOf(port) << " (" << device << "): " << problem.Line()
           << '\n'
           << std::flush;
}

std::string LinuxPort::RawDevice(Lpt port) {
    return "ports " + HexText(DataAddressOf(port)) + "-" + HexText(ControlAddressOf(port));
}

LinuxPort::PortStatus LinuxPort::Status(Lpt port) const {
    const PortState& state = StateOf(port);
    return {state.Via, state.Device, state.Problem, state.ProblemDevice};
}

std::optional<PortOpening> LinuxPort::Opening(Lpt port) const {
    const PortState& state = StateOf(port);
    PortOpening opening{state.Via != Access::None, state.Device, {}};
    if (state.Problem)
        opening.Problem =
            std::string(NameOf(port)) + " (" + state.ProblemDevice + "): " + state.Problem->Line();
    return opening;
}

std::optional<PortReport> LinuxPort::Diagnose(Lpt chosen) const {
    return ReportOf(
        DiagnosePorts(System, Sources, User ? *User : UserIdentity::OfThisProcess(), chosen));
}

void LinuxPort::ExamineOpened(Lpt chosen, PortReport& report) {
    AddOpening(report, chosen, Status(chosen), *this);
}

} // namespace platform
