#include "LinuxPort.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <iostream>
#include <linux/ppdev.h>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <vector>

namespace fs = std::filesystem;
using platform::LinuxPort;
using Lpt = platform::LinuxPort::Lpt;
using Access = platform::LinuxPort::Access;

namespace {

using Script = std::vector<std::string>;

Script operator+(Script a, const Script& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

std::string Hex3(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%03lx", value);
    return text;
}

// Plays the system: every call is written out as a line ("open /dev/parport0",
// "ioctl 3 PPWCONTROL 0x0e", "ioperm 0x378 3 on", "outb 0x37a 0x2e", "inb 0x378") and must equal
// the next line of the script, which may end in " -> result": a descriptor, the byte a read gives,
// or an errno name the call fails with. The first call that differs fails the test, and every call
// after it fails quietly; a script not played to its end fails the test too.
class ScriptedCalls : public platform::LinuxSystemCalls {
public:
    ScriptedCalls() = default;
    ScriptedCalls(const ScriptedCalls&) = delete;
    ScriptedCalls& operator=(const ScriptedCalls&) = delete;
    ~ScriptedCalls() override {
        if (!Broken && Next < Steps.size())
            ADD_FAILURE() << "the script stopped at step " << Next + 1 << " of " << Steps.size()
                          << ": '" << Steps[Next] << "' was never called";
    }

    void Expect(const Script& steps) { Steps.insert(Steps.end(), steps.begin(), steps.end()); }
    // Runs when the call is made, before it returns: the world changing under the backend.
    std::map<std::string, std::function<void()>> Hooks;
    bool Done() const { return !Broken && Next == Steps.size(); }

    int Open(const std::string& path, int flags) override {
        std::string call = "open " + path;
        if (flags != (O_RDWR | O_CLOEXEC))
            call += " flags " + std::to_string(flags);
        return Play(call).value_or(-EIO);
    }
    int Ioctl(int fd, unsigned long request, void* argument) override {
        std::string call = "ioctl " + std::to_string(fd) + " ";
        const auto name = IoctlNames().find(request);
        call += name != IoctlNames().end() ? name->second : Hex3(request);
        if (request == PPWDATA || request == PPWCONTROL)
            call += " " + Hex2(*static_cast<unsigned char*>(argument));
        if (request == PPDATADIR)
            call += " " + std::to_string(*static_cast<int*>(argument));
        const auto result = Play(call);
        if (!result)
            return -EIO;
        if (*result >= 0 && (request == PPRDATA || request == PPRCONTROL)) {
            *static_cast<unsigned char*>(argument) = static_cast<unsigned char>(*result);
            return 0;
        }
        return *result;
    }
    int Close(int fd) override { return Play("close " + std::to_string(fd)).value_or(-EIO); }
    int Ioperm(unsigned long from, unsigned long count, int turnOn) override {
        return Play("ioperm " + Hex3(from) + " " + std::to_string(count) +
                    (turnOn != 0 ? " on" : " off"))
            .value_or(-EIO);
    }
    void Outb(std::uint8_t value, std::uint16_t address) override {
        Play("outb " + Hex3(address) + " " + Hex2(value));
    }
    std::uint8_t Inb(std::uint16_t address) override {
        return static_cast<std::uint8_t>(Play("inb " + Hex3(address)).value_or(0xFF));
    }

private:
    static const std::map<unsigned long, std::string>& IoctlNames() {
        static const std::map<unsigned long, std::string> names{
            {PPEXCL, "PPEXCL"},         {PPCLAIM, "PPCLAIM"},     {PPRELEASE, "PPRELEASE"},
            {PPWDATA, "PPWDATA"},       {PPRDATA, "PPRDATA"},     {PPWCONTROL, "PPWCONTROL"},
            {PPRCONTROL, "PPRCONTROL"}, {PPDATADIR, "PPDATADIR"},
        };
        return names;
    }
    static int ErrorNumber(const std::string& name) {
        static const std::map<std::string, int> numbers{
            {"EACCES", EACCES}, {"EPERM", EPERM}, {"ENXIO", ENXIO}, {"ENOENT", ENOENT},
            {"ENODEV", ENODEV}, {"EBUSY", EBUSY}, {"EIO", EIO},     {"EINVAL", EINVAL},
        };
        const auto found = numbers.find(name);
        if (found == numbers.end())
            throw std::invalid_argument("unknown errno name in a script: " + name);
        return found->second;
    }

    // The call's result, or nothing once the script is broken.
    std::optional<int> Play(const std::string& call) {
        if (Broken)
            return std::nullopt;
        if (Next == Steps.size()) {
            Broken = true;
            ADD_FAILURE() << "call '" << call << "' after the script's last step";
            return std::nullopt;
        }
        const std::string& step = Steps[Next];
        const auto arrow = step.find(" -> ");
        const std::string expected = step.substr(0, arrow);
        if (call != expected) {
            Broken = true;
            ADD_FAILURE() << "step " << Next + 1 << ": expected '" << expected << "', called '"
                          << call << "'";
            return std::nullopt;
        }
        ++Next;
        if (const auto hook = Hooks.find(expected); hook != Hooks.end())
            hook->second();
        if (arrow == std::string::npos)
            return 0;
        const std::string result = step.substr(arrow + 4);
        if (result[0] == 'E')
            return -ErrorNumber(result);
        return std::stoi(result, nullptr, 0);
    }

    Script Steps;
    std::size_t Next = 0;
    bool Broken = false;
};

// A fake /proc/sys/dev/parport in a temporary folder; the kernel's "default" entry is always there.
class ProcTree {
public:
    ProcTree() {
        std::string pattern = "/tmp/korvan12-parport.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder");
        Folder = pattern;
        Root = Folder / "sys/dev/parport";
        fs::create_directories(Root / "default");
        std::ofstream(Root / "default" / "timeslice") << "200\n";
    }
    ~ProcTree() { fs::remove_all(Folder); }
    ProcTree(const ProcTree&) = delete;
    ProcTree& operator=(const ProcTree&) = delete;

    // modes: nothing leaves the file out.
    void Add(const std::string& name, const std::string& baseAddr,
             const std::optional<std::string>& modes = "PCSPP,TRISTATE,COMPAT,EPP,ECP\n") const {
        fs::create_directories(Root / name);
        std::ofstream(Root / name / "base-addr") << baseAddr;
        if (modes)
            std::ofstream(Root / name / "modes") << *modes;
    }
    void Remove() const { fs::remove_all(Root.parent_path()); }
    // A device registered on the port, as the kernel lists it under devices/; active: it has the
    // port claimed now.
    void Register(const std::string& port, const std::string& device, bool active = false) const {
        fs::create_directories(Root / port / "devices" / device);
        std::ofstream(Root / port / "devices" / device / "timeslice") << "200\n";
        if (active || !fs::exists(Root / port / "devices" / "active"))
            std::ofstream(Root / port / "devices" / "active") << (active ? device : "none") << "\n";
    }

    fs::path Folder;
    fs::path Root;
};

struct KernelPortFile {
    std::string Name;
    std::string BaseAddr;
};

// The backend on a fake proc tree and the scripted calls; declared in this order so that the
// backend is gone (and has given back what it held) before the script is checked.
struct Rig {
    explicit Rig(std::initializer_list<KernelPortFile> ports = {}, fs::path devRoot = "/dev")
        : Port(Calls, Proc.Root, std::move(devRoot), Errors) {
        for (const auto& port : ports)
            Proc.Add(port.Name, port.BaseAddr);
    }
    ProcTree Proc;
    ScriptedCalls Calls;
    std::ostringstream Errors;
    LinuxPort Port;
};

Script Claim(int number, int fd) {
    const std::string f = std::to_string(fd);
    return {"open /dev/parport" + std::to_string(number) + " -> " + f, "ioctl " + f + " PPEXCL",
            "ioctl " + f + " PPCLAIM"};
}

// Raw port I/O granted, then the port's presence checked: two complementary patterns written to
// the data register with the lines as outputs, each read back (as given), and the register given
// back the byte it held.
Script RawOpen(unsigned long data, const std::string& read55 = "0x55",
               const std::string& readAa = "0xaa") {
    const std::string d = Hex3(data);
    const std::string c = Hex3(data + 2);
    return {"ioperm " + d + " 3 on",      "outb " + c + " 0x0c",        "inb " + d + " -> 0x3c",
            "outb " + d + " 0x55",        "inb " + d + " -> " + read55, "outb " + d + " 0xaa",
            "inb " + d + " -> " + readAa, "outb " + d + " 0x3c"};
}

Script Release(int fd) {
    const std::string f = std::to_string(fd);
    return {"ioctl " + f + " PPRELEASE", "close " + f};
}

const KernelPortFile Onboard378{"parport0", "888\t1912\n"};
// Where the kernel has no port at 0x278, LPT2 tries raw port I/O, which a user does not get.
const Script NoRawLpt2{"ioperm 0x278 3 on -> EPERM"};
const KernelPortFile Onboard278{"parport1", "632\t1656\n"};

// ---------------------------------------------------------------------------------------------
// Which kernel port is LPT1 and which LPT2

struct MappingCase {
    const char* Name;
    std::vector<KernelPortFile> Ports;
    Script OpenCalls;
    std::int32_t OpenResult;
    std::string Errors;
    Script CloseCalls;
};

TEST(LinuxPortMapping, TakesThePortsFromTheProcTree) {
    // An LPT without a kernel port tries raw port I/O, which a user does not get.
    const std::string noLpt2 = "korvan12: LPT2 (ports 0x278-0x27A): no port at 0x278; enable the "
                               "port in the firmware setup, or fit a card\n";
    const std::string noLpt1 = "korvan12: LPT1 (ports 0x378-0x37A): no port at 0x378; enable the "
                               "port in the firmware setup, or fit a card\n";
    const std::string noPort = "the kernel knows no parallel port: module parport_pc is not "
                               "loaded; sudo modprobe -a parport_pc ppdev\n";
    const Script noRaw1{"ioperm 0x378 3 on -> EPERM"};
    const Script noRaw2{"ioperm 0x278 3 on -> EPERM"};
    const std::vector<MappingCase> cases{
        {"ports at 0x378 and 0x278",
         {Onboard378, Onboard278},
         Claim(0, 3) + Claim(1, 4),
         1,
         "",
         Release(3) + Release(4)},
        {"numbered the other way round: by address, not by number",
         {{"parport0", "632\t1656\n"}, {"parport1", "888\t1912\n"}},
         Claim(1, 3) + Claim(0, 4),
         1,
         "",
         Release(3) + Release(4)},
        {"only a PCIe card at 0xd010 becomes LPT1",
         {{"parport0", "53264\t53248\n"}},
         Claim(0, 3) + noRaw2,
         1,
         noLpt2,
         Release(3)},
        {"two cards, in the kernel's numbering (2 before 10)",
         {{"parport10", "53280\t53264\n"}, {"parport2", "49168\t49152\n"}},
         Claim(2, 3) + Claim(10, 4),
         1,
         "",
         Release(3) + Release(4)},
        {"0x378 and a card: the card becomes LPT2",
         {{"parport0", "53264\t53248\n"}, {"parport1", "888\t1912\n"}},
         Claim(1, 3) + Claim(0, 4),
         1,
         "",
         Release(3) + Release(4)},
        {"0x278 and a card: 0x278 stays LPT2, the card becomes LPT1",
         {{"parport0", "632\t1656\n"}, {"parport1", "53264\t53248\n"}},
         Claim(1, 3) + Claim(0, 4),
         1,
         "",
         Release(3) + Release(4)},
        {"a base address alone, without the ECP base",
         {{"parport0", "888\n"}},
         Claim(0, 3) + noRaw2,
         1,
         noLpt2,
         Release(3)},
        {"entries without a number or a readable base are not ports",
         {{"parport", "888\n"},
          {"parportX", "888\n"},
          {"parport0", "0x378\n"},
          {"parport1", ""},
          {"parport2", "632 1656\n"}},
         noRaw1 + Claim(2, 3),
         1,
         noLpt1,
         Release(3)},
        {"a USB adapter (base 0) and a card: the card becomes LPT1, the adapter LPT2",
         {{"parport0", "0\t0\n"}, {"parport1", "53264\t53248\n"}},
         Claim(1, 3) + Claim(0, 4),
         1,
         "korvan12: LPT2 (/dev/parport0): parport0 is used as LPT2 although it is no port of the "
         "PC but an adapter without an I/O address (a USB parallel adapter): each byte transfer "
         "is a USB request, so the module is read slowly, if at all; use a port of the PC or a "
         "PCI card\n",
         Release(3) + Release(4)},
        {"none: only the parport module, no port driver",
         {},
         noRaw1 + noRaw2,
         0,
         "korvan12: LPT1 (ports 0x378-0x37A): " + noPort +
             "korvan12: LPT2 (ports 0x278-0x27A): " + noPort,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig rig;
        for (const auto& port : c.Ports)
            rig.Proc.Add(port.Name, port.BaseAddr);
        rig.Calls.Expect(c.OpenCalls);
        EXPECT_EQ(rig.Port.Open(), c.OpenResult);
        EXPECT_EQ(rig.Errors.str(), c.Errors);
        EXPECT_TRUE(rig.Calls.Done());
        rig.Calls.Expect(c.CloseCalls);
        rig.Port.Close();
        EXPECT_TRUE(rig.Calls.Done());
    }
}

TEST(LinuxPortMapping, ReportsWhichDeviceEachPortIsOn) {
    Rig rig({{"parport3", "632\n"}, {"parport1", "53264\n"}});
    rig.Calls.Expect(Claim(1, 5) + Claim(3, 6));
    ASSERT_NE(rig.Port.Open(), 0);
    EXPECT_EQ(rig.Port.Status(Lpt::Lpt1).Via, Access::Ppdev);
    EXPECT_EQ(rig.Port.Status(Lpt::Lpt1).Device, "/dev/parport1");
    EXPECT_EQ(rig.Port.Status(Lpt::Lpt2).Via, Access::Ppdev);
    EXPECT_EQ(rig.Port.Status(Lpt::Lpt2).Device, "/dev/parport3");
    rig.Calls.Expect(Release(5) + Release(6));
    rig.Port.Close();
    EXPECT_EQ(rig.Port.Status(Lpt::Lpt1).Via, Access::None);
    EXPECT_EQ(rig.Port.Status(Lpt::Lpt1).Device, "");
}

TEST(LinuxPortMapping, OpensTheDevicesUnderTheGivenDeviceRoot) {
    Rig rig({Onboard378}, "/run/bench/dev");
    rig.Calls.Expect({"open /run/bench/dev/parport0 -> 3", "ioctl 3 PPEXCL", "ioctl 3 PPCLAIM",
                      "ioperm 0x278 3 on -> EPERM"});
    EXPECT_NE(rig.Port.Open(), 0);
    EXPECT_EQ(rig.Errors.str(), "korvan12: LPT2 (ports 0x278-0x27A): no port at 0x278; enable the "
                                "port in the firmware setup, or fit a card\n");
    rig.Calls.Expect(Release(3));
}

// The command-line program shares the backend; its lines must not look like the window's.
TEST(LinuxPortMapping, ErrorLinesCarryTheProgramNameTheyAreGiven) {
    Rig rig({Onboard378});
    rig.Port.SetProgramName("korvan12-cli");
    rig.Calls.Expect(Claim(0, 3) + Script{"ioperm 0x278 3 on -> EPERM"});
    EXPECT_NE(rig.Port.Open(), 0);
    EXPECT_EQ(rig.Errors.str(), "korvan12-cli: LPT2 (ports 0x278-0x27A): no port at 0x278; enable "
                                "the port in the firmware setup, or fit a card\n");
    rig.Calls.Expect(Release(3));
}

// ---------------------------------------------------------------------------------------------
// Register accesses: the exact calls of one write and one read

struct PortCase {
    const char* Name;
    std::uint16_t Data;
    std::uint16_t Control;
    int Fd; // under ppdev
};
const std::vector<PortCase> BothPorts{{"LPT1", 0x378, 0x37A, 3}, {"LPT2", 0x278, 0x27A, 4}};

// What the bus sends for a register write (register 0x91, value 0x4f) and a register read
// (register 0x92); it returns what the read gave.
std::uint8_t WriteThenRead(LinuxPort& port, const PortCase& p) {
    port.WritePort(p.Data, 0x91);
    port.WritePort(p.Control, 0x04);
    port.WritePort(p.Control, 0x0C);
    port.WritePort(p.Data, 0x4F);
    port.WritePort(p.Control, 0x08);
    port.WritePort(p.Control, 0x0C);

    port.WritePort(p.Data, 0x92);
    port.WritePort(p.Control, 0x04);
    port.WritePort(p.Control, 0x0C);
    port.WritePort(p.Control, 0x2E);
    port.WritePort(p.Control, 0x2A);
    const std::uint8_t value = port.ReadPort(p.Data);
    port.WritePort(p.Control, 0x0C);
    return value;
}

TEST(LinuxPortTransfers, RegisterWriteAndReadUnderPpdev) {
    for (const auto& p : BothPorts) {
        SCOPED_TRACE(p.Name);
        Rig rig({Onboard378, Onboard278});
        rig.Calls.Expect(Claim(0, 3) + Claim(1, 4));
        ASSERT_NE(rig.Port.Open(), 0);
        const std::string f = "ioctl " + std::to_string(p.Fd) + " ";
        rig.Calls.Expect({
            // the write
            f + "PPWDATA 0x91",
            f + "PPWCONTROL 0x04",
            f + "PPWCONTROL 0x0c",
            f + "PPWDATA 0x4f",
            f + "PPWCONTROL 0x08",
            f + "PPWCONTROL 0x0c",
            // the read: inputs before the control lines move, outputs after them
            f + "PPWDATA 0x92",
            f + "PPWCONTROL 0x04",
            f + "PPWCONTROL 0x0c",
            f + "PPDATADIR 1",
            f + "PPWCONTROL 0x0e",
            f + "PPWCONTROL 0x0a",
            f + "PPRDATA -> 0xa7",
            f + "PPWCONTROL 0x0c",
            f + "PPDATADIR 0",
        });
        EXPECT_EQ(WriteThenRead(rig.Port, p), 0xA7);
        EXPECT_TRUE(rig.Calls.Done());
        rig.Calls.Expect(Release(3) + Release(4));
    }
}

TEST(LinuxPortTransfers, RegisterWriteAndReadByRawPortIo) {
    for (const auto& p : BothPorts) {
        SCOPED_TRACE(p.Name);
        Rig rig;
        rig.Proc.Remove(); // no parport driver at all
        rig.Calls.Expect(RawOpen(0x378) + RawOpen(0x278));
        ASSERT_NE(rig.Port.Open(), 0);
        EXPECT_EQ(rig.Errors.str(), "");
        EXPECT_EQ(rig.Port.Status(Lpt::Lpt1).Via, Access::Raw);
        EXPECT_EQ(rig.Port.Status(Lpt::Lpt2).Device, "ports 0x278-0x27A");
        const std::string d = "outb " + Hex3(p.Data) + " ";
        const std::string c = "outb " + Hex3(p.Control) + " ";
        // The register values go out as they are, the direction bit with them.
        rig.Calls.Expect({d + "0x91", c + "0x04", c + "0x0c", d + "0x4f", c + "0x08", c + "0x0c",
                          d + "0x92", c + "0x04", c + "0x0c", c + "0x2e", c + "0x2a",
                          "inb " + Hex3(p.Data) + " -> 0x5c", c + "0x0c"});
        EXPECT_EQ(WriteThenRead(rig.Port, p), 0x5C);
        EXPECT_TRUE(rig.Calls.Done());
        rig.Calls.Expect({"ioperm 0x378 3 off", "ioperm 0x278 3 off"});
        rig.Port.Close();
        EXPECT_TRUE(rig.Calls.Done());
    }
}

struct ControlStep {
    std::uint8_t Value;
    Script Calls;
};

TEST(LinuxPortTransfers, ChangesTheDirectionOnlyWhenBit5Changes) {
    const std::vector<ControlStep> steps{
        {0x2E, {"ioctl 3 PPDATADIR 1", "ioctl 3 PPWCONTROL 0x0e"}},
        {0x2A, {"ioctl 3 PPWCONTROL 0x0a"}},
        {0x2E, {"ioctl 3 PPWCONTROL 0x0e"}},
        {0x0C, {"ioctl 3 PPWCONTROL 0x0c", "ioctl 3 PPDATADIR 0"}},
        {0x04, {"ioctl 3 PPWCONTROL 0x04"}},
        // interrupt enable and bits 6 and 7 never reach the port
        {0xDC, {"ioctl 3 PPWCONTROL 0x0c"}},
        {0xFF, {"ioctl 3 PPDATADIR 1", "ioctl 3 PPWCONTROL 0x0f"}},
        {0x30, {"ioctl 3 PPWCONTROL 0x00"}},
        {0x00, {"ioctl 3 PPWCONTROL 0x00", "ioctl 3 PPDATADIR 0"}},
        // a failed turnaround is tried again at the next control write
        {0x2E, {"ioctl 3 PPDATADIR 1 -> EIO", "ioctl 3 PPWCONTROL 0x0e"}},
        {0x2A, {"ioctl 3 PPDATADIR 1", "ioctl 3 PPWCONTROL 0x0a"}},
        {0x0C, {"ioctl 3 PPWCONTROL 0x0c", "ioctl 3 PPDATADIR 0"}},
    };
    Rig rig({Onboard378});
    rig.Calls.Expect(Claim(0, 3) + NoRawLpt2);
    ASSERT_NE(rig.Port.Open(), 0);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("control write " + std::to_string(i + 1) + ": " + Hex2(steps[i].Value));
        rig.Calls.Expect(steps[i].Calls);
        rig.Port.WritePort(0x37A, steps[i].Value);
        EXPECT_TRUE(rig.Calls.Done());
    }
    rig.Calls.Expect(Release(3));
}

TEST(LinuxPortTransfers, ReadsUnderPpdevGiveTheRegisterOr0xFFOnFailure) {
    Rig rig({Onboard378});
    rig.Calls.Expect(Claim(0, 3) + NoRawLpt2);
    ASSERT_NE(rig.Port.Open(), 0);
    rig.Calls.Expect({"ioctl 3 PPRDATA -> 0x00", "ioctl 3 PPRDATA -> EIO",
                      // the kernel gives bits 0 to 3 of the control register; bit 5 is ours
                      "ioctl 3 PPRCONTROL -> 0x0c", "ioctl 3 PPDATADIR 1",
                      "ioctl 3 PPWCONTROL 0x0e", "ioctl 3 PPRCONTROL -> 0x0e",
                      "ioctl 3 PPRCONTROL -> EIO"});
    EXPECT_EQ(rig.Port.ReadPort(0x378), 0x00);
    EXPECT_EQ(rig.Port.ReadPort(0x378), 0xFF);
    EXPECT_EQ(rig.Port.ReadPort(0x37A), 0x0C);
    rig.Port.WritePort(0x37A, 0x2E);
    EXPECT_EQ(rig.Port.ReadPort(0x37A), 0x2E);
    EXPECT_EQ(rig.Port.ReadPort(0x37A), 0xFF);
    rig.Calls.Expect(Release(3));
}

// ---------------------------------------------------------------------------------------------
// Only the four addresses, and only while open

const std::vector<std::uint16_t> ForeignAddresses{0x0000, 0x0377, 0x0379, 0x037B, 0x0277,
                                                  0x0279, 0x027B, 0x03BC, 0x03BE, 0x0478,
                                                  0x1378, 0x8378, 0xD010, 0xFFFF};

TEST(LinuxPortAddresses, RefusesEveryAddressOutsideTheTable) {
    struct OpenCase {
        const char* Name;
        bool Raw;
    };
    for (const OpenCase open : {OpenCase{"ppdev", false}, OpenCase{"raw port I/O", true}}) {
        SCOPED_TRACE(open.Name);
        Rig rig({Onboard378, Onboard278});
        if (open.Raw) {
            rig.Proc.Remove();
            rig.Calls.Expect(RawOpen(0x378) + RawOpen(0x278));
        } else {
            rig.Calls.Expect(Claim(0, 3) + Claim(1, 4));
        }
        ASSERT_NE(rig.Port.Open(), 0);
        // Any call would break the script.
        for (const std::uint16_t address : ForeignAddresses) {
            SCOPED_TRACE(Hex3(address));
            rig.Port.WritePort(address, 0x55);
            EXPECT_EQ(rig.Port.ReadPort(address), 0xFF);
        }
        EXPECT_TRUE(rig.Calls.Done());
        rig.Calls.Expect(open.Raw ? Script{"ioperm 0x378 3 off", "ioperm 0x278 3 off"}
                                  : Release(3) + Release(4));
    }
}

TEST(LinuxPortAddresses, NothingReachesAPortThatIsNotOpen) {
    Rig rig({Onboard378, Onboard278});
    const auto touchAll = [&rig] {
        for (const std::uint16_t address :
             std::initializer_list<std::uint16_t>{0x378, 0x37A, 0x278, 0x27A}) {
            SCOPED_TRACE(Hex3(address));
            rig.Port.WritePort(address, 0x2E);
            EXPECT_EQ(rig.Port.ReadPort(address), 0xFF);
        }
    };
    {
        SCOPED_TRACE("before Open");
        rig.Port.Close(); // harmless when not open
        touchAll();
    }
    rig.Calls.Expect(Claim(0, 3) + Claim(1, 4) + Release(3) + Release(4));
    ASSERT_NE(rig.Port.Open(), 0);
    rig.Port.Close();
    {
        SCOPED_TRACE("after Close");
        rig.Port.Close();
        touchAll();
    }
    EXPECT_TRUE(rig.Calls.Done());
}

TEST(LinuxPortAddresses, OpenAgainGivesBackFirstAndDestructionGivesBackTheRest) {
    ScriptedCalls calls;
    ProcTree proc;
    proc.Add(Onboard378.Name, Onboard378.BaseAddr);
    std::ostringstream errors;
    calls.Expect(Claim(0, 3) + NoRawLpt2 + Release(3) + Claim(0, 4) + NoRawLpt2 + Release(4));
    {
        LinuxPort port(calls, proc.Root, "/dev", errors);
        EXPECT_NE(port.Open(), 0);
        EXPECT_NE(port.Open(), 0);
    }
    EXPECT_TRUE(calls.Done());
}

// ---------------------------------------------------------------------------------------------
// When a port cannot be opened: the line on standard error

struct Holder {
    std::string Device;
    bool Active;
};

struct FailureCase {
    const char* Name;
    std::vector<KernelPortFile> Ports;
    std::vector<Holder> OnParport0; // devices registered on parport0
    Script OpenCalls;               // LPT1 fails; LPT2, where there is one, opens on descriptor 4
    std::string Line;
};

TEST(LinuxPortFailures, WritesOneLinePerPortThatCannotBeOpened) {
    const std::string lpt1 = "korvan12: LPT1 (/dev/parport0): ";
    const std::string ppdevMissing =
        "no such device: module ppdev is not loaded (the kernel's port driver has the port, so "
        "raw port I/O must not drive it); sudo modprobe ppdev\n";
    // ppdev refuses an exclusive claim with ENXIO whoever is registered on the port.
    const Script refused{"open /dev/parport0 -> 3", "ioctl 3 PPEXCL", "ioctl 3 PPCLAIM -> ENXIO",
                         "close 3"};
    const std::vector<FailureCase> cases{
        {"no permission on the device node",
         {Onboard378, Onboard278},
         {},
         Script{"open /dev/parport0 -> EACCES"} + Claim(1, 4),
         lpt1 + "permission denied; korvan12-cli doctor tells why\n"},
        {"the printer driver is registered on the port, at rest",
         {Onboard378, Onboard278},
         {{"lp", false}},
         refused + Claim(1, 4),
         lpt1 + "busy, the printer driver lp is registered on the port (unload it: sudo modprobe "
                "-r lp)\n"},
        {"another program (or a second copy of this one) has the port claimed",
         {Onboard378, Onboard278},
         {{"ppdev0", true}},
         refused + Claim(1, 4),
         lpt1 + "busy, another program has /dev/parport0 open (close it; fuser -v /dev/parport0 "
                "names it)\n"},
        {"ppdev names its devices by the minor in hexadecimal",
         {Onboard378, Onboard278},
         {{"ppdev1a", false}},
         refused + Claim(1, 4),
         lpt1 + "busy, another program has /dev/parport26 open (close it; fuser -v /dev/parport26 "
                "names it)\n"},
        {"the printer driver while it prints, and another driver",
         {Onboard378, Onboard278},
         {{"lp", true}, {"ppa", false}},
         refused + Claim(1, 4),
         lpt1 + "busy, the printer driver lp is registered on the port (unload it: sudo modprobe "
                "-r lp); and the driver ppa is registered on the port (unload its module)\n"},
        {"refused, and nobody listed: the kernel lists only the first device registered",
         {Onboard378, Onboard278},
         {},
         refused + Claim(1, 4),
         lpt1 + "busy: another driver or program is registered on the port, which the kernel "
                "does not name\n"},
        {"no ppdev device node: no raw port I/O on a port the kernel's driver has",
         {Onboard378, Onboard278},
         {},
         Script{"open /dev/parport0 -> ENOENT"} + Claim(1, 4),
         lpt1 + ppdevMissing},
        {"a node without its driver",
         {Onboard378, Onboard278},
         {},
         Script{"open /dev/parport0 -> ENXIO"} + Claim(1, 4),
         lpt1 + ppdevMissing},
        {"no ppdev device node for a card",
         {{"parport0", "53264\t53248\n"}, Onboard278},
         {},
         Script{"open /dev/parport0 -> ENOENT"} + Claim(1, 4),
         lpt1 + ppdevMissing},
        {"any other failure names the error",
         {Onboard378, Onboard278},
         {},
         Script{"open /dev/parport0 -> 3", "ioctl 3 PPEXCL", "ioctl 3 PPCLAIM -> EINVAL",
                "close 3"} +
             Claim(1, 4),
         lpt1 + "cannot claim the port: Invalid argument\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig rig;
        for (const auto& port : c.Ports)
            rig.Proc.Add(port.Name, port.BaseAddr);
        for (const auto& holder : c.OnParport0)
            rig.Proc.Register("parport0", holder.Device, holder.Active);
        rig.Calls.Expect(c.OpenCalls);
        // The other port is still usable, so the backend counts as open.
        EXPECT_EQ(rig.Port.Open(), 1);
        EXPECT_EQ(rig.Errors.str(), c.Line);
        EXPECT_EQ(rig.Port.Status(Lpt::Lpt1).Via, Access::None);
        EXPECT_EQ(rig.Port.Status(Lpt::Lpt2).Via, Access::Ppdev);
        // The failed port writes nothing and reads 0xFF; LPT2 still works.
        rig.Port.WritePort(0x378, 0x91);
        rig.Port.WritePort(0x37A, 0x2E);
        EXPECT_EQ(rig.Port.ReadPort(0x378), 0xFF);
        rig.Calls.Expect({"ioctl 4 PPWDATA 0x91"});
        rig.Port.WritePort(0x278, 0x91);
        EXPECT_TRUE(rig.Calls.Done());
        rig.Calls.Expect(Release(4));
    }
}

// ENXIO for a port that left the kernel's list between the look and the claim: an adapter
// unplugged, not another device registered.
TEST(LinuxPortFailures, APortGoneAtTheClaimIsSaidToHaveGone) {
    Rig rig({Onboard378});
    rig.Calls.Hooks["ioctl 3 PPCLAIM"] = [&rig] { fs::remove_all(rig.Proc.Root / "parport0"); };
    rig.Calls.Expect({"open /dev/parport0 -> 3", "ioctl 3 PPEXCL", "ioctl 3 PPCLAIM -> ENXIO",
                      "close 3", "ioperm 0x278 3 on -> EPERM"});
    EXPECT_EQ(rig.Port.Open(), 0);
    EXPECT_EQ(
        rig.Errors.str().substr(0, rig.Errors.str().find('\n')),
        "korvan12: LPT1 (/dev/parport0): the port has gone from the kernel's list (an adapter "
        "unplugged); plug it in again and start the program again");
}

TEST(LinuxPortFailures, OpenGivesZeroOnlyWhenNeitherPortIsUsable) {
    Rig rig({Onboard378, Onboard278});
    rig.Proc.Register("parport1", "lp");
    rig.Calls.Expect({"open /dev/parport0 -> EACCES", "open /dev/parport1 -> 3", "ioctl 3 PPEXCL",
                      "ioctl 3 PPCLAIM -> ENXIO", "close 3"});
    EXPECT_EQ(rig.Port.Open(), 0);
    EXPECT_EQ(rig.Errors.str(),
              "korvan12: LPT1 (/dev/parport0): permission denied; korvan12-cli doctor tells why\n"
              "korvan12: LPT2 (/dev/parport1): busy, the printer driver lp is registered on the "
              "port (unload it: sudo modprobe -r lp)\n");
    rig.Port.Close(); // nothing to give back
}

TEST(LinuxPortFailures, UsesRawPortIoOnlyWhereNoKernelPortIsAndAPortAnswers) {
    const std::string noDriver = "no parallel-port driver is loaded, and raw port I/O is not "
                                 "allowed (it needs root); sudo modprobe -a parport_pc ppdev\n";
    {
        SCOPED_TRACE("no parport driver at all, no raw port access");
        Rig rig;
        rig.Proc.Remove();
        rig.Calls.Expect({"ioperm 0x378 3 on -> EPERM", "ioperm 0x278 3 on -> EPERM"});
        EXPECT_EQ(rig.Port.Open(), 0);
        EXPECT_EQ(rig.Errors.str(), "korvan12: LPT1 (ports 0x378-0x37A): " + noDriver +
                                        "korvan12: LPT2 (ports 0x278-0x27A): " + noDriver);
    }
    {
        SCOPED_TRACE("no parport driver, raw port access to LPT1 only");
        Rig rig;
        rig.Proc.Remove();
        rig.Calls.Expect(RawOpen(0x378) + Script{"ioperm 0x278 3 on -> EPERM"});
        EXPECT_EQ(rig.Port.Open(), 1);
        EXPECT_EQ(rig.Errors.str(), "korvan12: LPT2 (ports 0x278-0x27A): " + noDriver);
        EXPECT_EQ(rig.Port.Status(Lpt::Lpt1).Device, "ports 0x378-0x37A");
        rig.Port.WritePort(0x27A, 0x0C); // not open: no call
        rig.Calls.Expect({"ioperm 0x378 3 off"});
    }
    {
        // An empty bus reads 0xFF whatever was written, and a data register that keeps only one
        // pattern is no port either.
        SCOPED_TRACE("raw port access, but no port at 0x378 and a broken one at 0x278");
        Rig rig;
        rig.Proc.Remove();
        rig.Calls.Expect(RawOpen(0x378, "0xff", "0xff") + Script{"ioperm 0x378 3 off"} +
                         RawOpen(0x278, "0x55", "0xff") + Script{"ioperm 0x278 3 off"});
        EXPECT_EQ(rig.Port.Open(), 0);
        EXPECT_EQ(rig.Errors.str(),
                  "korvan12: LPT1 (ports 0x378-0x37A): no port at 0x378; enable the port in the "
                  "firmware setup, or fit a card\n"
                  "korvan12: LPT2 (ports 0x278-0x27A): no port at 0x278; enable the port in the "
                  "firmware setup, or fit a card\n");
        EXPECT_EQ(rig.Port.Status(Lpt::Lpt1).Via, Access::None);
    }
    {
        SCOPED_TRACE("the kernel has a port at 0x378 but no ppdev: no raw port I/O, even for root");
        Rig rig({Onboard378});
        rig.Calls.Expect(Script{"open /dev/parport0 -> ENOENT"} + RawOpen(0x278));
        EXPECT_EQ(rig.Port.Open(), 1);
        EXPECT_EQ(rig.Port.Status(Lpt::Lpt1).Via, Access::None);
        EXPECT_EQ(rig.Port.Status(Lpt::Lpt2).Via, Access::Raw);
        rig.Calls.Expect({"ioperm 0x278 3 off"});
    }
}

// ---------------------------------------------------------------------------------------------
// A port that cannot turn its data lines around

TEST(LinuxPortModes, SaysSoWhenThePortCannotReadTheModule) {
    struct ModesCase {
        const char* Name;
        std::optional<std::string> Modes;
        bool Warns;
    };
    const std::vector<ModesCase> cases{
        {"a bidirectional port", "PCSPP,TRISTATE,COMPAT,EPP,ECP\n", false},
        {"TRISTATE last, no newline", "PCSPP,TRISTATE", false},
        {"an output-only port", "PCSPP,COMPAT\n", true},
        {"a name that only contains TRISTATE", "PCSPP,NOTRISTATE,TRISTATEX\n", true},
        {"an empty list", "\n", true},
        {"no modes file: nothing to say", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig rig;
        rig.Proc.Add("parport0", "888\t1912\n", c.Modes);
        rig.Calls.Expect(Claim(0, 3) + NoRawLpt2);
        // It opens all the same: writes still reach the module.
        EXPECT_EQ(rig.Port.Open(), 1);
        EXPECT_EQ(rig.Port.Status(Lpt::Lpt1).Via, Access::Ppdev);
        std::string modes = c.Modes.value_or("");
        modes = modes.substr(0, modes.find('\n'));
        const std::string line = "korvan12: LPT1 (/dev/parport0): the port cannot turn its data "
                                 "lines to inputs (no TRISTATE among its modes " +
                                 modes +
                                 "), so the module cannot be read; set the port to bidirectional "
                                 "(PS/2), EPP or ECP in the firmware setup\n";
        const std::string noLpt2 = "korvan12: LPT2 (ports 0x278-0x27A): no port at 0x278; enable "
                                   "the port in the firmware setup, or fit a card\n";
        EXPECT_EQ(rig.Errors.str(), (c.Warns ? line : "") + noLpt2);
        rig.Calls.Expect(Release(3));
    }
}

// ---------------------------------------------------------------------------------------------
// On a real port, only when asked for

TEST(LinuxPortHardware, LoopsTheDataLatchBackOnARealPort) {
    const char* device = std::getenv("KORVAN12_HARDWARE_TEST");
    if (device == nullptr || *device == '\0')
        GTEST_SKIP() << "\n*** HARDWARE TEST NOT RUN ***\n"
                        "It needs a printer port and writes to it. To run it, name the port's "
                        "ppdev device:\n"
                        "    KORVAN12_HARDWARE_TEST=/dev/parport0 tests/linux/linux_tests "
                        "--gtest_filter='LinuxPortHardware.*'\n"
                        "as a member of group lp, with module ppdev loaded and lp unloaded.";
    std::ostringstream errors;
    LinuxPort port(platform::RealLinuxSystemCalls(), "/proc/sys/dev/parport", "/dev", errors);
    const bool opened = port.Open() != 0;
    std::cout << errors.str();
    ASSERT_TRUE(opened) << errors.str();
    std::optional<PortCase> under;
    for (const auto& p : BothPorts) {
        const auto status = port.Status(p.Name == std::string("LPT1") ? Lpt::Lpt1 : Lpt::Lpt2);
        if (status.Via == Access::Ppdev && status.Device == device)
            under = p;
    }
    ASSERT_TRUE(under) << device
                       << " is neither LPT1 nor LPT2, or could not be claimed: " << errors.str();
    // With the data lines as outputs and the control lines at rest no module drives them, so the
    // data register reads back what was written.
    port.WritePort(under->Control, 0x0C);
    for (const std::uint8_t value :
         std::initializer_list<std::uint8_t>{0x00, 0x55, 0xAA, 0xFF, 0x91}) {
        port.WritePort(under->Data, value);
        EXPECT_EQ(port.ReadPort(under->Data), value) << "wrote " << Hex2(value);
    }
    // A turnaround and back, as in a register read, must leave the lines as outputs again.
    port.WritePort(under->Control, 0x2E);
    port.WritePort(under->Control, 0x0C);
    port.WritePort(under->Data, 0x3C);
    EXPECT_EQ(port.ReadPort(under->Data), 0x3C);
    port.Close();
}

} // namespace
