// The whole tester on the real Linux backend, over the virtual ppdev and the simulated module:
// the backend's own code paths against a module, compared with the tester on the simulated port
// directly.
#include "VirtualPpdev.h"

#include "Acquisition.h"
#include "BusTrace.h"
#include "Channels.h"
#include "LinuxPort.h"
#include "Module.h"
#include "ModuleBus.h"
#include "SimulatedPort.h"
#include "TestFiles.h"
#include "Tester.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::LinuxPort;
using platform::SimulatedPort;
using platform::VirtualParportTree;
using platform::VirtualPpdev;
using Transfer = SimulatedPort::Transfer;
using Lpt = LinuxPort::Lpt;

const VirtualParportTree::Port Onboard378{0, 0x378, 0x778};
const VirtualParportTree::Port Onboard278{1, 0x278, 0x678};

std::string Show(const std::vector<Transfer>& transfers) {
    std::string text;
    for (const Transfer& t : transfers)
        text += (t.IsRead ? "read " : "write ") + std::to_string(t.Value) + " at " +
                std::to_string(t.Address) + "\n";
    return text;
}

// A Linux PC with both ports, modules at LPT1 address 144 and LPT2 address 200, the backend over
// it, and a tester on the backend.
struct LinuxPc : platform::VirtualLinuxPc {
    explicit LinuxPc(bool ppdev = true,
                     const std::vector<VirtualParportTree::Port>& ports = {Onboard378, Onboard278})
        : VirtualLinuxPc(
              ppdev ? Access::Ppdev : Access::Raw, [this] { return Seconds; }, ports) {
        Hardware.AddModule(SimulatedPort::Port::Lpt1, 144);
        Hardware.AddModule(SimulatedPort::Port::Lpt2, 200);
    }
    double Seconds = 1.0; // read by the hardware's clock only once a conversion is made
    TemporaryFolder Folder;
    TTester Tester{Backend, Folder.Path + "/korvan12"};
};

// The same modules on the simulated port, driven directly.
struct DirectPc {
    DirectPc() {
        Hardware.AddModule(SimulatedPort::Port::Lpt1, 144);
        Hardware.AddModule(SimulatedPort::Port::Lpt2, 200);
    }
    double Seconds = 1.0;
    SimulatedPort Hardware{[this] { return Seconds; }};
    TemporaryFolder Folder;
    TTester Tester{Hardware, Folder.Path + "/korvan12"};
};

std::string Texts(const TPollTexts& texts) {
    return texts.IdText + " " + texts.CountText + " " + texts.VoltsText;
}

struct Operation {
    const char* Name;
    std::function<std::string(TTester&)> Run; // what the window would show
};

const std::vector<Operation>& Operations() {
    static const std::vector<Operation> operations{
        {"Start",
         [](TTester& t) {
             const TStartResult r = t.Start();
             return std::to_string(r.PortIndex) + " " + r.AddressText;
         }},
        {"Poll", [](TTester& t) { return Texts(t.Poll()); }},
        {"SetOutputText 1000", [](TTester& t) { return t.SetOutputText("1000"); }},
        {"SelectDacRange 4 V", [](TTester& t) { return t.SelectDacRange(Range4V); }},
        {"SelectAdcRange 1 V",
         [](TTester& t) {
             t.SelectAdcRange(Range1V);
             return std::string();
         }},
        {"SelectInput B",
         [](TTester& t) {
             t.SelectInput(InputB);
             return std::string();
         }},
        {"Poll input B", [](TTester& t) { return Texts(t.Poll()); }},
        {"SetOutputText 0x0FFF", [](TTester& t) { return t.SetOutputText("0x0FFF"); }},
        {"Poll overrange", [](TTester& t) { return Texts(t.Poll()); }},
        {"Reset", [](TTester& t) { return t.Reset(); }},
        {"FindModule on LPT1", [](TTester& t) { return t.FindModule(); }},
        {"SelectPort LPT2",
         [](TTester& t) {
             t.SelectPort(1);
             return std::string();
         }},
        {"SetAddressText 200",
         [](TTester& t) {
             t.SetAddressText("200");
             return std::string();
         }},
        {"Poll on LPT2", [](TTester& t) { return Texts(t.Poll()); }},
        {"SetOutputText 7 on LPT2", [](TTester& t) { return t.SetOutputText("7"); }},
        {"FindModule on LPT2", [](TTester& t) { return t.FindModule(); }},
        {"Stop",
         [](TTester& t) {
             t.Stop();
             return std::string();
         }},
    };
    return operations;
}

TEST(VirtualPpdevTester, TheWholeTesterGivesTheSameBusRecordAsTheSimulatedPortDirectly) {
    for (const bool ppdev : {true, false}) {
        SCOPED_TRACE(ppdev ? "ppdev" : "raw port I/O");
        LinuxPc linux(ppdev);
        DirectPc direct;
        for (const Operation& op : Operations()) {
            SCOPED_TRACE(op.Name);
            EXPECT_EQ(op.Run(linux.Tester), op.Run(direct.Tester));
            std::vector<Transfer> seen = linux.Hardware.Transfers();
            if (ppdev && std::string(op.Name) == "Start") {
                // The claims restore each port's saved control register, 0x0C, before the bus
                // writes anything.
                const std::vector<Transfer> claims{{0x37A, 0x0C, false}, {0x27A, 0x0C, false}};
                ASSERT_GE(seen.size(), 2u);
                EXPECT_EQ(std::vector<Transfer>(seen.begin(), seen.begin() + 2), claims);
                seen.erase(seen.begin(), seen.begin() + 2);
            }
            if (!ppdev && std::string(op.Name) == "Start") {
                // Raw port I/O first makes sure a port is there: the control register at rest,
                // then the data register read, given 0x55 and 0xAA, each read back, and given back
                // what it held; for each port, before the bus writes anything.
                for (const std::uint16_t data : {std::uint16_t{0x378}, std::uint16_t{0x278}}) {
                    const auto control = static_cast<std::uint16_t>(data + 2);
                    const std::vector<Transfer> check{{control, 0x0C, false}, {data, 0x00, true},
                                                      {data, 0x55, false},    {data, 0x55, true},
                                                      {data, 0xAA, false},    {data, 0xAA, true},
                                                      {data, 0x00, false}};
                    ASSERT_GE(seen.size(), check.size());
                    EXPECT_EQ(std::vector<Transfer>(seen.begin(), seen.begin() + 7), check);
                    seen.erase(seen.begin(), seen.begin() + 7);
                }
            }
            const std::vector<Transfer> expected = direct.Hardware.Transfers();
            const std::vector<Transfer> compared = ppdev ? FoldDirectionWrites(seen) : seen;
            EXPECT_EQ(compared, expected) << "over the Linux backend:\n"
                                          << Show(seen) << "directly:\n"
                                          << Show(expected);
            EXPECT_EQ(Describe(DecodeBus(compared)), TakeBus(direct.Hardware));
            linux.Hardware.ClearTransfers();
        }
        EXPECT_EQ(linux.Errors.str(), "");
        // Stop gave everything back.
        EXPECT_EQ(linux.Kernel.OpenDescriptors(), 0);
        EXPECT_EQ(linux.Kernel.RawGrants(), 0);
        EXPECT_EQ(platform::ReadPortHolders(linux.Tree.ProcRoot(), 0).Registered.size(), 0u);
    }
}

TEST(VirtualPpdevTester, AReadUnderPpdevTurnsTheLinesInWritesOfTheirOwn) {
    LinuxPc linux;
    TModuleBus bus(linux.Backend);
    bus.SetPortName("LPT1");
    ASSERT_TRUE(bus.Open());
    linux.Hardware.ClearTransfers();
    EXPECT_EQ(bus.ReadPort(146), 244);
    // Register 146 to the data lines, select-in pulsed; the lines turned to inputs with nothing
    // else changed, auto line feed and initialise low; the read; the lines at rest, then turned
    // back to outputs.
    const std::vector<Transfer> expected{
        {0x378, 146, false},  {0x37A, 0x04, false}, {0x37A, 0x0C, false},
        {0x37A, 0x2C, false}, {0x37A, 0x2E, false}, {0x37A, 0x2A, false},
        {0x378, 244, true},   {0x37A, 0x2C, false}, {0x37A, 0x0C, false},
    };
    EXPECT_EQ(linux.Hardware.Transfers(), expected) << Show(linux.Hardware.Transfers());
}

// What the kernel sees of one register access, and what the port sees.
TEST(VirtualPpdevTester, SystemCallsPerRegisterAccess) {
    struct Case {
        const char* Name;
        bool Ppdev;
        bool Read;
        VirtualPpdev::CallCounts Calls;
        std::size_t Transfers;
    };
    const std::vector<Case> cases{
        {"ppdev write: one ioctl per transfer", true, false, {0, 6, 0, 0, 0, 0}, 6},
        {"ppdev read: two turnarounds more", true, true, {0, 9, 0, 0, 0, 0}, 9},
        {"raw write", false, false, {0, 0, 0, 0, 6, 0}, 6},
        {"raw read", false, true, {0, 0, 0, 0, 6, 1}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        LinuxPc linux(c.Ppdev);
        TModuleBus bus(linux.Backend);
        bus.SetPortName("LPT1");
        ASSERT_TRUE(bus.Open());
        linux.Kernel.ResetCounts();
        linux.Hardware.ClearTransfers();
        if (c.Read)
            EXPECT_EQ(bus.ReadPort(146), 244);
        else
            bus.SetPort(146, 8);
        EXPECT_EQ(linux.Kernel.Counts(), c.Calls);
        EXPECT_EQ(linux.Hardware.Transfers().size(), c.Transfers);
    }
}

// ---------------------------------------------------------------------------------------------
// Refusals: a port that cannot be claimed degrades to a port without a module

struct RefusalCase {
    const char* Name;
    std::function<void(LinuxPc&)> Arrange;
    std::string Line; // on standard error, for LPT1
};

TEST(VirtualPpdevRefusals, ARefusedPortIsAPortWithoutAModuleAndTheLineNamesWhy) {
    const std::vector<RefusalCase> cases{
        {"the printer driver lp, registered at rest",
         [](LinuxPc& pc) { pc.Tree.RegisterDevice(0, "lp"); },
         "busy, the printer driver lp is registered on the port (unload it: sudo modprobe -r "
         "lp)"},
        {"the printer driver lp while it prints",
         [](LinuxPc& pc) { pc.Tree.RegisterDevice(0, "lp", true); },
         "busy, the printer driver lp is registered on the port (unload it: sudo modprobe -r "
         "lp)"},
        {"a Zip drive's driver", [](LinuxPc& pc) { pc.Tree.RegisterDevice(0, "ppa"); },
         "busy, the driver ppa is registered on the port (unload its module)"},
        {"no permission on the node",
         [](LinuxPc& pc) {
             pc.Kernel.SetOpenError((pc.Tree.DevRoot() / "parport0").string(), EACCES);
         },
         "permission denied (root:lp mode 0660), and tester is not in group lp; sudo adduser "
         "tester lp, then log out and in again"},
        {"listed in lp, in a session that began before",
         [](LinuxPc& pc) {
             pc.Tree.Accounts().AddAccount("tester", 1000, 1000);
             pc.Tree.Accounts().AddGroup("lp", 7, {"tester"});
             pc.Kernel.SetOpenError((pc.Tree.DevRoot() / "parport0").string(), EACCES);
         },
         "tester was added to group lp after this session began; a running session keeps its old "
         "groups; log out and in again"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.Name);
        LinuxPc linux;
        c.Arrange(linux);
        SimulatedPort bare; // a port with no module
        TemporaryFolder folder;
        TTester withoutModule(bare, folder.Path + "/korvan12");

        linux.Tester.Start();
        withoutModule.Start();
        EXPECT_EQ(linux.Errors.str(), "korvan12: LPT1 (" +
                                          (linux.Tree.DevRoot() / "parport0").string() +
                                          "): " + c.Line + "\n");
        EXPECT_EQ(Texts(linux.Tester.Poll()), Texts(withoutModule.Poll()));
        EXPECT_EQ(linux.Tester.FindModule(), "KORVAN-12: module not found");
        // Nothing reached LPT1 but the other port's claim.
        for (const Transfer& t : linux.Hardware.Transfers())
            EXPECT_TRUE(t.Address == 0x278 || t.Address == 0x27A) << Show({t});
        // LPT2 works as before.
        linux.Tester.SelectPort(1);
        linux.Tester.SetAddressText("200");
        EXPECT_EQ(linux.Tester.FindModule(), "KORVAN-12: printer port: LPT2, address: 200 ");
        linux.Tester.Stop();
        EXPECT_EQ(linux.Kernel.OpenDescriptors(), 0);
    }
}

TEST(VirtualPpdevRefusals, ASecondCopyIsRefusedAndNamesTheFirstUntilItEnds) {
    LinuxPc linux;
    std::ostringstream secondErrors;
    LinuxPort second(linux.Kernel, linux.Tree.ProcRoot(), linux.Tree.DevRoot(), secondErrors);
    ASSERT_NE(linux.Backend.Open(), 0);
    EXPECT_EQ(second.Open(), 0);
    const std::string dev = linux.Tree.DevRoot().string();
    EXPECT_EQ(secondErrors.str(),
              "korvan12: LPT1 (" + dev + "/parport0): busy, another program has " + dev +
                  "/parport0 open (close it; fuser -v " + dev +
                  "/parport0 names it)\n"
                  "korvan12: LPT2 (" +
                  dev + "/parport1): busy, another program has " + dev +
                  "/parport1 open (close it; fuser -v " + dev + "/parport1 names it)\n");
    // Both ports stay claimed while the first runs, even the one its window does not use; they are
    // free once it closes.
    linux.Backend.Close();
    EXPECT_EQ(second.Open(), 1);
    EXPECT_EQ(second.Status(Lpt::Lpt1).Via, LinuxPort::Access::Ppdev);
    EXPECT_EQ(second.Status(Lpt::Lpt2).Via, LinuxPort::Access::Ppdev);
    second.Close();
    EXPECT_EQ(linux.Kernel.OpenDescriptors(), 0);
}

TEST(VirtualPpdevRefusals, AUsbAdapterIsUsedOnlyWithALineSayingSo) {
    // The onboard port at 0x378, and a USB adapter carrying the module at 200.
    LinuxPc linux(true, {Onboard378, {2, 0, 0}});
    linux.Kernel.Wire(2, SimulatedPort::Port::Lpt2);
    TModuleBus bus(linux.Backend);
    bus.SetPortName("LPT2");
    ASSERT_TRUE(bus.Open());
    const std::string node = (linux.Tree.DevRoot() / "parport2").string();
    EXPECT_EQ(linux.Backend.Status(Lpt::Lpt2).Device, node);
    EXPECT_EQ(linux.Errors.str(),
              "korvan12: LPT2 (" + node +
                  "): parport2 is used as LPT2 although it is no port of the PC but an adapter "
                  "without an I/O address (a USB parallel adapter): each byte transfer is a USB "
                  "request, so the module is read slowly, if at all; use a port of the PC or a PCI "
                  "card\n");
    EXPECT_EQ(bus.ReadPort(202), 244);
}

// ---------------------------------------------------------------------------------------------
// One port alone, for a program that serves one and waits for it

TEST(VirtualPpdevAlone, ClaimsOnePortQuietlyLeavesTheOtherAndChecksItWithoutATransfer) {
    LinuxPc linux;
    const std::string dev = linux.Tree.DevRoot().string();
    std::ostringstream otherErrors;
    LinuxPort other(linux.Kernel, linux.Tree.Sources(), otherErrors);
    other.SetUser({1000, 1000, {}, "tester"});

    EXPECT_EQ(linux.Backend.OpenOnly(Lpt::Lpt1), 1);
    EXPECT_EQ(linux.Backend.Status(Lpt::Lpt1).Via, LinuxPort::Access::Ppdev);
    EXPECT_EQ(linux.Backend.Status(Lpt::Lpt2).Via, LinuxPort::Access::None);
    EXPECT_TRUE(linux.Tree.Registered(1).empty()) << "LPT2 is left alone";
    EXPECT_EQ(linux.Hardware.Transfers(), (std::vector<Transfer>{{0x37A, 0x0C, false}}))
        << "the claim's own restore, nothing else";

    // Another program gets the other port, and is refused this one without a line.
    EXPECT_EQ(other.OpenOnly(Lpt::Lpt2), 1);
    EXPECT_EQ(other.OpenOnly(Lpt::Lpt1), 0);
    EXPECT_EQ(otherErrors.str(), "");
    ASSERT_TRUE(other.Opening(Lpt::Lpt1));
    EXPECT_EQ(other.Opening(Lpt::Lpt1)->Problem,
              "LPT1 (" + dev + "/parport0): busy, another program has " + dev +
                  "/parport0 open (close it; fuser -v " + dev + "/parport0 names it)");
    // Giving back one port leaves the other held.
    other.CloseOnly(Lpt::Lpt1);
    EXPECT_EQ(other.Status(Lpt::Lpt2).Via, LinuxPort::Access::Ppdev);
    other.CloseOnly(Lpt::Lpt2);
    EXPECT_TRUE(linux.Tree.Registered(1).empty());

    // A port held is checked with one question to the kernel and no transfer.
    linux.Kernel.ResetCounts();
    linux.Hardware.ClearTransfers();
    EXPECT_EQ(linux.Backend.OpenOnly(Lpt::Lpt1), 1);
    EXPECT_EQ(linux.Kernel.Counts(), (VirtualPpdev::CallCounts{0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(linux.Hardware.Transfers(), std::vector<Transfer>{});

    // Once it has gone, the check gives it back and says why, without a line.
    linux.Kernel.Unplug(0);
    EXPECT_EQ(linux.Backend.OpenOnly(Lpt::Lpt1), 0);
    EXPECT_EQ(linux.Backend.Status(Lpt::Lpt1).Via, LinuxPort::Access::None);
    EXPECT_EQ(linux.Kernel.OpenDescriptors(), 0);
    ASSERT_TRUE(linux.Backend.Opening(Lpt::Lpt1));
    EXPECT_EQ(linux.Backend.Opening(Lpt::Lpt1)->Problem,
              "LPT1 (" + dev +
                  "/parport0): the port has gone from the kernel's list while in use (an adapter "
                  "unplugged); plug it in again");
    EXPECT_EQ(linux.Errors.str(), "");
    // The next try finds no port at LPT1's address, and the one at LPT2's is not taken for it.
    EXPECT_EQ(linux.Backend.OpenOnly(Lpt::Lpt1), 0);
    EXPECT_EQ(linux.Backend.Opening(Lpt::Lpt1)->Problem,
              "LPT1 (ports 0x378-0x37A): no port at 0x378; enable the port in the firmware setup, "
              "or fit a card");
    EXPECT_TRUE(linux.Tree.Registered(1).empty());
    linux.Tree.AddPort(Onboard378);
    EXPECT_EQ(linux.Backend.OpenOnly(Lpt::Lpt1), 1);
    linux.Backend.Close();
    EXPECT_EQ(linux.Kernel.OpenDescriptors(), 0);
}

// A scan of two modules of the simulated bench through ppdev: the same bytes on the bus as the
// same scan on the simulated port directly, each module's own values, and per scan after the first
// nine ioctl calls per register read and six per control write, made only where a channel needs
// other settings than its module was left at: the figure the real-kernel guest measures too.
TEST(VirtualPpdevTester, AScanOfTwoBenchModulesMakesItsCallsAtTheFloor) {
    const std::vector<TChannel> channels = ParseChannelList("144A,48A,48B", Range10V).Channels;
    ASSERT_EQ(channels.size(), 3u);
    double seconds = 1.0;
    platform::VirtualLinuxPc linux(platform::VirtualLinuxPc::Access::Ppdev,
                                   [&] { return seconds; });
    platform::AddBenchModules(linux.Hardware, {144, 48});
    const TemporaryFolder folder;
    TTester tester(linux.Backend, folder.Path + "/korvan12");
    tester.OpenPort();
    SimulatedPort direct([&] { return seconds; });
    platform::AddBenchModules(direct, {144, 48});
    TTester directTester(direct, folder.Path + "/korvan12");
    directTester.OpenPort();
    linux.Hardware.ClearTransfers();
    direct.ClearTransfers();

    const int scans = 5;
    TAcquisition run(tester, {scans, std::nullopt, 0.0, {}, {}, channels});
    TAcquisition directRun(directTester, {scans, std::nullopt, 0.0, {}, {}, channels});
    run.Start(0.0);
    directRun.Start(0.0);
    std::vector<long> ioctls;
    std::vector<std::string> volts;
    while (!run.Done()) {
        linux.Kernel.ResetCounts();
        for (const TSample& sample : run.TakeDue(0.0))
            volts.push_back(ChannelName(sample.Channel) + " " + FormatVolts(sample.Reading.Volts));
        ioctls.push_back(linux.Kernel.Counts().Ioctl);
        directRun.TakeDue(0.0);
    }
    // The first scan writes each module's whole control byte (144A, then 48A) and 48B's switch:
    // 3 x 27 for the reads and three writes of 6; every later one switches 48 from B to A and back
    // and leaves 144 alone: two writes.
    EXPECT_EQ(ioctls, (std::vector<long>{99, 93, 93, 93, 93}));
    // At 1 s: 144's 2.5 V sine of 8 s at 45 degrees, 48's 3.25 V sine of 4 s at its peak, and 48's
    // output at 0 V on input B.
    for (int scan = 0; scan < scans; ++scan)
        EXPECT_EQ(std::vector<std::string>(volts.begin() + 3 * scan, volts.begin() + 3 * scan + 3),
                  (std::vector<std::string>{"144A 1.7666", "48A 3.2501", "48B 0.0000"}))
            << "scan " << scan;
    const std::vector<Transfer> folded = FoldDirectionWrites(linux.Hardware.Transfers());
    EXPECT_EQ(folded, direct.Transfers());
    std::string later;
    for (int scan = 1; scan < scans; ++scan)
        later += ", 146->244, 145->66, 144->212, 50<-0, 50->244, 49->69, 48->52, 50<-1, 50->244, "
                 "49->64, 48->0";
    EXPECT_EQ(Describe(DecodeBus(folded)), "146<-0, 146->244, 145->66, 144->212, 50<-0, 50->244, "
                                           "49->69, 48->52, 50<-1, 50->244, 49->64, 48->0" +
                                               later);
    tester.Detach();
}

} // namespace
