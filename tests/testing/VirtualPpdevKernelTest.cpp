// The virtual kernel's own contract, as ppdev and parport_pc behave: the Linux backend's tests run
// over it, so it refuses, writes and loses a port as the real kernel does.
#include "LinuxPort.h"
#include "SimulatedPort.h"
#include "VirtualPpdev.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <string>
#include <sys/ioctl.h>
#include <vector>

namespace {

using platform::SimulatedPort;
using platform::VirtualParportTree;
using platform::VirtualPpdev;
using Transfer = SimulatedPort::Transfer;

const VirtualParportTree::Port Onboard378{0, 0x378, 0x778};

std::string Show(const std::vector<Transfer>& transfers) {
    std::string text;
    for (const Transfer& t : transfers)
        text += (t.IsRead ? "read " : "write ") + std::to_string(t.Value) + " at " +
                std::to_string(t.Address) + "\n";
    return text;
}

struct KernelRig {
    KernelRig() {
        Tree.AddPort(Onboard378);
        Tree.AddPort({1, 0x278, 0x678, "PCSPP,TRISTATE,COMPAT,EPP,ECP", 7});
    }
    int Ioctl(int fd, unsigned long request, int value = 0) {
        unsigned char byte = static_cast<unsigned char>(value);
        int word = value;
        const bool wordSized = request == PPDATADIR || request == PPGETMODES;
        const int result = Kernel.Ioctl(
            fd, request, wordSized ? static_cast<void*>(&word) : static_cast<void*>(&byte));
        Byte = byte;
        Word = word;
        return result;
    }
    std::string Node(unsigned number) const {
        return (Tree.DevRoot() / ("parport" + std::to_string(number))).string();
    }
    SimulatedPort Hardware;
    VirtualParportTree Tree;
    VirtualPpdev Kernel{Hardware, Tree};
    unsigned char Byte = 0;
    int Word = 0;
};

TEST(VirtualPpdevKernel, RefusesWhatPpdevRefuses) {
    KernelRig k;
    EXPECT_EQ(k.Kernel.Open(k.Node(5), 0), -ENOENT);
    const int fd = k.Kernel.Open(k.Node(0), 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(k.Ioctl(fd, PPWDATA, 1), -EINVAL) << "data before the claim";
    EXPECT_EQ(k.Ioctl(fd, PPRCONTROL), -EINVAL) << "control before the claim";
    EXPECT_EQ(k.Ioctl(fd, PPEXCL), 0);
    EXPECT_EQ(k.Ioctl(fd, PPCLAIM), 0);
    EXPECT_EQ(k.Ioctl(fd, PPCLAIM), -EINVAL) << "a second claim";
    EXPECT_EQ(k.Ioctl(fd, PPEXCL), 0) << "too late, but it is exclusive already";
    EXPECT_EQ(k.Ioctl(fd, 0x1234), -EINVAL) << "a request ppdev does not know";
    EXPECT_EQ(platform::ReadPortHolders(k.Tree.ProcRoot(), 0).Active, "ppdev0");

    // Nobody registers beside an exclusive device, shared or not.
    const int other = k.Kernel.Open(k.Node(0), 0);
    EXPECT_EQ(k.Ioctl(other, PPCLAIM), -ENXIO);
    EXPECT_EQ(k.Ioctl(other, PPEXCL), 0);
    EXPECT_EQ(k.Ioctl(other, PPCLAIM), -ENXIO);
    EXPECT_EQ(k.Kernel.Close(other), 0);

    // Released, the device stays registered until its descriptor closes.
    EXPECT_EQ(k.Ioctl(fd, PPRELEASE), 0);
    EXPECT_EQ(platform::ReadPortHolders(k.Tree.ProcRoot(), 0).Active, "");
    EXPECT_EQ(platform::ReadPortHolders(k.Tree.ProcRoot(), 0).Registered,
              std::vector<std::string>{"ppdev0"});
    EXPECT_EQ(k.Kernel.Close(fd), 0);
    EXPECT_TRUE(platform::ReadPortHolders(k.Tree.ProcRoot(), 0).Registered.empty());
    EXPECT_EQ(k.Kernel.Close(fd), -EBADF);

    // A shared claim beside the printer driver is allowed; an exclusive one is not.
    k.Tree.RegisterDevice(0, "lp");
    const int shared = k.Kernel.Open(k.Node(0), 0);
    const int exclusive = k.Kernel.Open(k.Node(0), 0);
    EXPECT_EQ(k.Ioctl(exclusive, PPEXCL), 0);
    EXPECT_EQ(k.Ioctl(exclusive, PPCLAIM), -ENXIO);
    EXPECT_EQ(k.Ioctl(shared, PPCLAIM), 0);
    // ...and a shared claim while the printer driver prints would sleep.
    EXPECT_EQ(k.Ioctl(shared, PPRELEASE), 0);
    k.Tree.SetActive(0, "lp");
    EXPECT_EQ(k.Ioctl(shared, PPCLAIM), -EAGAIN);

    EXPECT_EQ(k.Kernel.Ioperm(0x378, 3, 1), -EPERM) << "no raw access unless granted";
}

TEST(VirtualPpdevKernel, ControlWritesAsParportPcMakesThem) {
    KernelRig k;
    const int fd = k.Kernel.Open(k.Node(1), 0); // parport1 has IRQ 7
    ASSERT_EQ(k.Ioctl(fd, PPCLAIM), 0);
    EXPECT_EQ(k.Ioctl(fd, PPWCONTROL, 0xD4), 0); // only bits 0 to 3 are taken
    EXPECT_EQ(k.Ioctl(fd, PPRCONTROL), 0);
    EXPECT_EQ(k.Byte, 0x04) << "PPRCONTROL gives the four line bits";
    EXPECT_EQ(k.Ioctl(fd, PPWCONTROL, 0x2A), 0); // bit 5 turns the lines in, in a write of its own
    EXPECT_EQ(k.Ioctl(fd, PPWCONTROL, 0x0C), 0); // and nothing turns them back but PPDATADIR
    EXPECT_EQ(k.Ioctl(fd, PPDATADIR, 0), 0);
    const std::vector<Transfer> expected{
        {0x27A, 0x1C, false}, // the claim: 0x0C, with the interrupt enabled on a port with an IRQ
        {0x27A, 0x14, false}, {0x27A, 0x34, false}, {0x27A, 0x3A, false},
        {0x27A, 0x3C, false}, {0x27A, 0x1C, false},
    };
    EXPECT_EQ(k.Hardware.Transfers(), expected) << Show(k.Hardware.Transfers());
    // The release saves the register; the next claim of the same descriptor restores it.
    EXPECT_EQ(k.Ioctl(fd, PPWCONTROL, 0x08), 0);
    EXPECT_EQ(k.Ioctl(fd, PPRELEASE), 0);
    k.Hardware.ClearTransfers();
    EXPECT_EQ(k.Ioctl(fd, PPCLAIM), 0);
    EXPECT_EQ(k.Hardware.Transfers(), (std::vector<Transfer>{{0x27A, 0x18, false}}));
    EXPECT_EQ(k.Kernel.Close(fd), 0);
}

// A port whose adapter is pulled: its driver removes it, and the kernel's dead operations take
// over for whoever still has it claimed. Nothing fails, nothing reaches anything, reads give 0;
// only asking for the port by its number (PPGETMODES) tells that it has gone.
TEST(VirtualPpdevKernel, AnUnpluggedPortGoesOnWithTheDeadOperations) {
    KernelRig k;
    const int fd = k.Kernel.Open(k.Node(0), 0);
    ASSERT_EQ(k.Ioctl(fd, PPEXCL), 0);
    ASSERT_EQ(k.Ioctl(fd, PPCLAIM), 0);
    EXPECT_EQ(k.Ioctl(fd, PPGETMODES), 0);
    EXPECT_EQ(k.Word, PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE | PARPORT_MODE_COMPAT |
                          PARPORT_MODE_EPP | PARPORT_MODE_ECP);
    k.Kernel.Unplug(0);
    k.Hardware.ClearTransfers();
    EXPECT_EQ(k.Ioctl(fd, PPGETMODES), -ENODEV);
    EXPECT_EQ(k.Ioctl(fd, PPWDATA, 146), 0);
    EXPECT_EQ(k.Ioctl(fd, PPWCONTROL, 0x04), 0);
    EXPECT_EQ(k.Ioctl(fd, PPDATADIR, 1), 0);
    EXPECT_EQ(k.Ioctl(fd, PPRDATA), 0);
    EXPECT_EQ(k.Byte, 0) << "dead_read_lines";
    EXPECT_EQ(k.Hardware.Transfers(), std::vector<Transfer>{}) << Show(k.Hardware.Transfers());
    EXPECT_FALSE(std::filesystem::exists(k.Node(0)));
    EXPECT_FALSE(std::filesystem::exists(k.Tree.ProcRoot() / "parport0"));
    EXPECT_EQ(k.Kernel.Open(k.Node(0), 0), -ENOENT);
    EXPECT_EQ(k.Ioctl(fd, PPRELEASE), 0);
    EXPECT_EQ(k.Kernel.Close(fd), 0);
    EXPECT_EQ(k.Kernel.OpenDescriptors(), 0);
    EXPECT_TRUE(k.Tree.Registered(0).empty());
}

} // namespace
