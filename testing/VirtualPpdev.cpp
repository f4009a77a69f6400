#include "VirtualPpdev.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr gid_t LpGroup = 7;

// The control register's bits as parport_pc keeps them (Lpt.h): bits 0 to 3 drive connector
// lines, bit 4 enables the interrupt, bit 5 turns the data lines around.
constexpr std::uint8_t LineBits = ControlBits::Lines;
constexpr std::uint8_t InterruptBit = ControlBits::Interrupt;
constexpr std::uint8_t DirectionBit = ControlBits::DataInput;
// What parport_pc_init_state gives a new device: select-in and initialise high at the connector.
constexpr std::uint8_t InitialControl = ControlBits::Rest;

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// "parport12" under the device root gives 12.
std::optional<unsigned> NodeNumber(const std::string& path) {
    return KernelPortNumber(fs::path(path).filename().string());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The files

VirtualParportTree::VirtualParportTree() {
    std::string pattern = (fs::temp_directory_path() / "korvan12-pc.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    Folder = pattern;
    fs::create_directories(ProcRoot() / "default");
    WriteFile(ProcRoot() / "default" / "timeslice", "200\n");
    WriteFile(ProcRoot() / "default" / "spintime", "500\n");
    fs::create_directories(DevRoot());
    fs::create_directories(SysModuleRoot());
    for (const char* module : {"parport", "parport_pc", "ppdev"})
        LoadModule(module);
    fs::create_directories(SysBusRoot());
    // The kernel's own parport module, to be loaded.
    fs::create_directories(KernelModulesRoot() / "kernel/drivers/parport");
    WriteFile(KernelModulesRoot() / "kernel/drivers/parport/parport.ko", "");
    AccountsListed->AddAccount("root", 0, 0);
    AccountsListed->AddGroup("root", 0);
    AccountsListed->AddGroup("lp", LpGroup);
}

VirtualParportTree::~VirtualParportTree() {
    std::error_code ignored;
    fs::permissions(KernelModulesRoot(), fs::perms::owner_all, ignored); // hidden ones too
    fs::remove_all(Folder, ignored);
}

void VirtualParportTree::AddPort(const Port& port) {
    const fs::path folder = ProcRoot() / KernelPortName(port.Number);
    fs::create_directories(folder / "devices");
    WriteFile(folder / "base-addr",
              std::to_string(port.Base) + "\t" + std::to_string(port.BaseHi) + "\n");
    WriteFile(folder / "irq", std::to_string(port.Irq) + "\n");
    WriteFile(folder / "dma", "-1\n");
    WriteFile(folder / "modes", port.Modes + "\n");
    WriteFile(folder / "spintime", "500\n");
    WriteFile(folder / "devices" / "active", "none\n");
    if (port.DeviceNode) {
        const fs::path node = DevRoot() / KernelPortName(port.Number);
        WriteFile(node, "");
        Nodes[node.string()] = NodeStatus{true, true, 0, LpGroup, 0660};
    }
}

// The kernel's proc tree shows only the first device registered on a port, and nobody once that one
// is gone, while the parport bus in sysfs has a link for every one ("lp.1" into parport1's folder).
void VirtualParportTree::RegisterDevice(unsigned number, const std::string& name, bool active) {
    std::vector<std::string>& registered = Registrations[number];
    if (registered.empty()) {
        const fs::path devices = ProcRoot() / KernelPortName(number) / "devices";
        fs::create_directories(devices / name);
        WriteFile(devices / name / "timeslice", "200\n");
    }
    registered.push_back(name);
    const std::string device = name + "." + std::to_string(number);
    const fs::path folder = Folder / "sys/devices" / KernelPortName(number) / device;
    fs::create_directories(folder);
    fs::create_symlink(folder, SysBusRoot() / device);
    if (active)
        SetActive(number, name);
}

void VirtualParportTree::UnregisterDevice(unsigned number, const std::string& name) {
    std::vector<std::string>& registered = Registrations[number];
    const auto found = std::find(registered.begin(), registered.end(), name);
    if (found != registered.end())
        registered.erase(found);
    const fs::path devices = ProcRoot() / KernelPortName(number) / "devices";
    std::error_code ignored;
    fs::remove_all(devices / name, ignored);
    const std::string device = name + "." + std::to_string(number);
    fs::remove(SysBusRoot() / device, ignored);
    fs::remove_all(Folder / "sys/devices" / KernelPortName(number) / device, ignored);
    if (ReadPortHolders(ProcRoot(), number).Active == name)
        SetActive(number, "");
}

std::vector<std::string> VirtualParportTree::Registered(unsigned number) const {
    const auto found = Registrations.find(number);
    return found == Registrations.end() ? std::vector<std::string>{} : found->second;
}

void VirtualParportTree::RemoveParportSupport() {
    RemoveProcTree();
    std::error_code ignored;
    fs::remove_all(KernelModulesRoot(), ignored);
    fs::create_directories(KernelModulesRoot());
}

void VirtualParportTree::HideKernelModules() {
    if (::geteuid() == 0) {
        std::error_code ignored;
        fs::remove_all(KernelModulesRoot(), ignored);
        return;
    }
    fs::permissions(KernelModulesRoot(), fs::perms::none);
}

void VirtualParportTree::SetKernelConfig(const std::string& text) {
    fs::create_directories(KernelConfigFile().parent_path());
    WriteFile(KernelConfigFile(), text);
}

void VirtualParportTree::SetActive(unsigned number, const std::string& name) {
    WriteFile(ProcRoot() / KernelPortName(number) / "devices" / "active",
              (name.empty() ? "none" : name) + "\n");
}

void VirtualParportTree::SetNode(unsigned number, uid_t owner, gid_t group, unsigned mode) {
    const fs::path node = DevRoot() / KernelPortName(number);
    if (!fs::exists(node))
        WriteFile(node, "");
    Nodes[node.string()] = NodeStatus{true, true, owner, group, mode};
}

void VirtualParportTree::RemovePort(unsigned number) {
    std::error_code ignored;
    fs::remove_all(ProcRoot() / KernelPortName(number), ignored);
    const fs::path node = DevRoot() / KernelPortName(number);
    fs::remove(node, ignored);
    Nodes.erase(node.string());
}

void VirtualParportTree::RemoveProcTree() {
    fs::remove_all(ProcRoot().parent_path());
    UnloadModule("parport");
    UnloadModule("parport_pc");
    UnloadModule("ppdev");
}

void VirtualParportTree::LoadModule(const std::string& name) {
    fs::create_directories(SysModuleRoot() / name);
}

void VirtualParportTree::UnloadModule(const std::string& name) {
    fs::remove_all(SysModuleRoot() / name);
}

NodeStatus VirtualParportTree::StatNode(const fs::path& path) const {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error)))
        return {};
    const auto found = Nodes.find(path.string());
    if (found != Nodes.end())
        return found->second;
    return NodeStatus{true, false, 0, 0, 0644}; // a plain file someone put there
}

DiagnosisSources VirtualParportTree::Sources() const {
    DiagnosisSources sources;
    sources.ProcRoot = ProcRoot();
    sources.DevRoot = DevRoot();
    sources.SysModuleRoot = SysModuleRoot();
    sources.SysBusRoot = SysBusRoot();
    sources.KernelModulesRoot = KernelModulesRoot();
    sources.KernelConfigFile = KernelConfigFile();
    sources.Accounts = AccountsListed;
    sources.StatNode = [this](const fs::path& path) { return StatNode(path); };
    return sources;
}

// ---------------------------------------------------------------------------------------------
// The kernel and the port

VirtualPpdev::VirtualPpdev(SimulatedPort& port, VirtualParportTree& tree)
    : Hardware(port), Tree(tree) {}

// A process that ends closes its descriptors; the kernel unregisters what they held. A tree that
// is already gone has nothing left to unregister from.
VirtualPpdev::~VirtualPpdev() {
    try {
        for (auto& [fd, file] : Files)
            Unregister(fd, file);
    } catch (const std::exception&) {
    }
}

void VirtualPpdev::Wire(unsigned number, SimulatedPort::Port port) {
    Wires[number] = port;
}

void VirtualPpdev::Unplug(unsigned number) {
    Tree.RemovePort(number);
    for (auto& [fd, file] : Files)
        if (file.Number == number)
            file.Dead = true;
}

void VirtualPpdev::SetOpenError(const std::string& path, int error) {
    if (error == 0)
        OpenErrors.erase(path);
    else
        OpenErrors[path] = error;
}

void VirtualPpdev::SetDataLinesAlwaysDriven(SimulatedPort::Port port, bool driven) {
    RegistersOf(port).AlwaysDriven = driven;
}

SimulatedPort::Port VirtualPpdev::WireOf(unsigned number) const {
    const auto wired = Wires.find(number);
    if (wired != Wires.end())
        return wired->second;
    const auto ports = ListKernelPorts(Tree.ProcRoot());
    if (ports) {
        for (const KernelPort& port : *ports)
            if (port.Number == number && port.Base == DataAddressOf(Lpt::Lpt2))
                return Lpt::Lpt2;
    }
    return Lpt::Lpt1;
}

VirtualPpdev::PortRegisters& VirtualPpdev::RegistersOf(SimulatedPort::Port port) {
    return Registers[IndexOf(port)];
}

// frob_control of parport_pc: the whole register goes to the port at every change.
void VirtualPpdev::WriteControlRegister(unsigned number, std::uint8_t value) {
    const SimulatedPort::Port port = WireOf(number);
    RegistersOf(port).Control = value;
    Hardware.WritePort(ControlAddressOf(port), value);
}

std::uint8_t VirtualPpdev::ReadDataRegister(SimulatedPort::Port port) {
    const std::uint8_t lines = Hardware.ReadPort(DataAddressOf(port));
    const PortRegisters& registers = RegistersOf(port);
    return registers.AlwaysDriven ? registers.Latch : lines;
}

int VirtualPpdev::Open(const std::string& path, int /*flags*/) {
    ++Calls.Open;
    const auto error = OpenErrors.find(path);
    if (error != OpenErrors.end())
        return -error->second;
    const auto number = NodeNumber(path);
    std::error_code ignored;
    if (!number || fs::path(path).parent_path() != Tree.DevRoot() || !fs::exists(path, ignored))
        return -ENOENT;
    const int fd = NextFd++;
    Files[fd] = OpenFile{*number};
    return fd;
}

int VirtualPpdev::Ioctl(int fd, unsigned long request, void* argument) {
    ++Calls.Ioctl;
    const auto found = Files.find(fd);
    if (found == Files.end())
        return -EBADF;
    OpenFile& file = found->second;
    const std::string self = "ppdev" + std::to_string(file.Number);

    if (request == PPEXCL) {
        if (file.Registered)
            return file.Exclusive ? 0 : -EINVAL; // too late once registered
        file.Exclusive = true;
        return 0;
    }
    if (request == PPCLAIM) {
        if (file.Claimed)
            return -EINVAL; // "you've already got it!"
        const auto irq = PortIrq(file.Number);
        if (!irq)
            return -ENXIO; // no such port: parport_find_number finds nothing
        const PortHolders holders = ReadPortHolders(Tree.ProcRoot(), file.Number);
        const std::vector<std::string> registered = Tree.Registered(file.Number);
        if (!file.Registered) {
            // parport_register_dev_model: an exclusive device needs a port nobody else is
            // registered on, and nobody registers beside an exclusive one. ppdev turns both
            // refusals into ENXIO.
            bool besideExclusive = false;
            for (const auto& [otherFd, other] : Files)
                besideExclusive =
                    besideExclusive || (otherFd != fd && other.Number == file.Number &&
                                        other.Registered && other.Exclusive);
            if ((file.Exclusive && !registered.empty()) || besideExclusive)
                return -ENXIO;
            Tree.RegisterDevice(file.Number, self);
            file.Registered = true;
            // parport_pc_init_state: ppdev has an interrupt handler, so a port with an IRQ starts
            // with the interrupt enabled.
            file.SavedControl =
                static_cast<std::uint8_t>(InitialControl | (*irq >= 0 ? InterruptBit : 0));
        }
        if (!holders.Active.empty() && holders.Active != self)
            return -EAGAIN; // parport_claim_or_block would sleep until the holder lets go
        Tree.SetActive(file.Number, self);
        file.Claimed = true;
        // parport_pc_restore_state: the device's own control register goes to the port.
        WriteControlRegister(file.Number, file.SavedControl);
        return 0;
    }

    if (request == PPGETMODES) {
        // parport_find_number: only a port the kernel still lists.
        std::ifstream in(Tree.ProcRoot() / KernelPortName(file.Number) / "modes");
        std::string modes;
        if (!std::getline(in, modes))
            return -ENODEV;
        unsigned int bits = 0;
        for (const auto& [name, bit] : {std::pair{"PCSPP", PARPORT_MODE_PCSPP},
                                        {"TRISTATE", PARPORT_MODE_TRISTATE},
                                        {"EPP", PARPORT_MODE_EPP},
                                        {"ECP", PARPORT_MODE_ECP},
                                        {"COMPAT", PARPORT_MODE_COMPAT}})
            if (("," + modes + ",").find(std::string(",") + name + ",") != std::string::npos)
                bits |= static_cast<unsigned int>(bit);
        *static_cast<unsigned int*>(argument) = bits;
        return 0;
    }
    if (request != PPRELEASE && request != PPWDATA && request != PPRDATA && request != PPWCONTROL &&
        request != PPRCONTROL && request != PPDATADIR)
        return -EINVAL;
    if (!file.Claimed)
        return -EINVAL; // "claim the port first"
    if (file.Dead) {
        // dead_ops: nothing fails, nothing reaches a port, every read gives 0.
        if (request == PPRELEASE)
            file.Claimed = false;
        else if (request == PPRDATA || request == PPRCONTROL)
            *static_cast<unsigned char*>(argument) = 0;
        return 0;
    }
    const SimulatedPort::Port port = WireOf(file.Number);
    PortRegisters& registers = RegistersOf(port);

    if (request == PPRELEASE) {
        file.SavedControl = registers.Control; // parport_pc_save_state
        file.Claimed = false;
        Tree.SetActive(file.Number, "");
        return 0;
    }
    if (request == PPWDATA) {
        registers.Latch = *static_cast<unsigned char*>(argument);
        Hardware.WritePort(DataAddressOf(port), registers.Latch);
        return 0;
    }
    if (request == PPRDATA) {
        *static_cast<unsigned char*>(argument) = ReadDataRegister(port);
        return 0;
    }
    if (request == PPWCONTROL) {
        const auto value = *static_cast<unsigned char*>(argument);
        // parport_pc_write_control: bit 5 asks for data_reverse ("use data_reverse for this!"),
        // which is a write of its own; nothing in the argument ever turns the lines back.
        if ((value & DirectionBit) != 0)
            WriteControlRegister(file.Number, registers.Control | DirectionBit);
        WriteControlRegister(
            file.Number,
            static_cast<std::uint8_t>((registers.Control & ~LineBits) | (value & LineBits)));
        return 0;
    }
    if (request == PPRCONTROL) {
        // parport_pc_read_control answers from the driver's copy, masked to the four lines.
        *static_cast<unsigned char*>(argument) = registers.Control & LineBits;
        return 0;
    }
    // PPDATADIR
    const bool reverse = *static_cast<int*>(argument) != 0;
    WriteControlRegister(file.Number,
                         reverse ? static_cast<std::uint8_t>(registers.Control | DirectionBit)
                                 : static_cast<std::uint8_t>(registers.Control & ~DirectionBit));
    return 0;
}

std::optional<int> VirtualPpdev::PortIrq(unsigned number) const {
    std::ifstream in(Tree.ProcRoot() / KernelPortName(number) / "irq");
    int irq = -1;
    if (!(in >> irq))
        return std::nullopt;
    return irq;
}

void VirtualPpdev::Unregister(int /*fd*/, OpenFile& file) {
    if (file.Registered)
        Tree.UnregisterDevice(file.Number, "ppdev" + std::to_string(file.Number));
    file.Registered = false;
    file.Claimed = false;
}

int VirtualPpdev::Close(int fd) {
    ++Calls.Close;
    const auto found = Files.find(fd);
    if (found == Files.end())
        return -EBADF;
    // pp_release: a claimed port is released, the device unregistered.
    Unregister(fd, found->second);
    Files.erase(found);
    return 0;
}

int VirtualPpdev::Ioperm(unsigned long from, unsigned long count, int turnOn) {
    ++Calls.Ioperm;
    if (turnOn == 0) {
        Granted.erase(from);
        return 0;
    }
    if (!RawGranted)
        return -RawError;
    if (count != RawSpan || !LptWithDataAt(from))
        return -EINVAL; // nothing else is wired here
    Granted.insert(from);
    return 0;
}

// A process without the permission would die of SIGSEGV here; the test fails loudly instead.
bool VirtualPpdev::IsGranted(std::uint16_t address) const {
    for (const unsigned long first : Granted)
        if (address >= first && address < first + RawSpan)
            return true;
    return false;
}

void VirtualPpdev::Outb(std::uint8_t value, std::uint16_t address) {
    ++Calls.Outb;
    if (!IsGranted(address))
        throw std::logic_error("outb outside the ports granted by ioperm");
    const Lpt port = LptAt(address).value_or(Lpt::Lpt1);
    if (address == DataAddressOf(port))
        RegistersOf(port).Latch = value;
    else if (address == ControlAddressOf(port))
        RegistersOf(port).Control = value;
    Hardware.WritePort(address, value);
}

std::uint8_t VirtualPpdev::Inb(std::uint16_t address) {
    ++Calls.Inb;
    if (!IsGranted(address))
        throw std::logic_error("inb outside the ports granted by ioperm");
    const Lpt port = LptAt(address).value_or(Lpt::Lpt1);
    if (address == DataAddressOf(port))
        return ReadDataRegister(port);
    return Hardware.ReadPort(address);
}

} // namespace platform
