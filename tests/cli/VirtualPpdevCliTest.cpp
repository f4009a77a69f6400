// The command-line tester on the real Linux backend over the virtual ppdev: the same results and
// the same register accesses as on the simulated port directly, and the port given back.
#include "CliFixture.h"
#include "LinuxPort.h"
#include "VirtualPpdev.h"

namespace {

using platform::LinuxPort;
using platform::SimulatedPort;
using platform::VirtualLinuxPc;
using Transfer = SimulatedPort::Transfer;

// A PC with both ports under ppdev, a module at LPT1 address 144 on the hardware, and the backend.
struct LinuxPc : VirtualLinuxPc {
    LinuxPc() : VirtualLinuxPc(Access::Ppdev, [this] { return Seconds; }) {
        Hardware.AddModule(SimulatedPort::Port::Lpt1, 144);
    }
    double Seconds = 0.0; // read by the hardware's clock only once a conversion is made
};

class CliOnPpdev : public CliFixture {};

// What the port saw, as register accesses: the claims' restores of the control register dropped,
// and each turn of the data lines folded into the write that asks for it.
std::string BusOverPpdev(LinuxPc& pc) {
    std::vector<Transfer> seen = pc.Hardware.Transfers();
    const std::vector<Transfer> claims{{0x37A, 0x0C, false}, {0x27A, 0x0C, false}};
    if (seen.size() >= 2 && std::vector<Transfer>(seen.begin(), seen.begin() + 2) == claims)
        seen.erase(seen.begin(), seen.begin() + 2);
    pc.Hardware.ClearTransfers();
    return Describe(DecodeBus(FoldDirectionWrites(seen)));
}

TEST_F(CliOnPpdev, EveryCommandMakesTheSameAccessesAsOnTheSimulatedPort) {
    const std::vector<std::vector<std::string>> commands = {
        {"scan"},
        {"write", "1000"},
        {"write", "--volts", "-1.5", "--out-range", "4", "--in-range", "4", "--input", "B"},
        {"read", "--input", "B", "--format", "csv", "--samples", "3", "--interval", "0"},
        {"reset", "--in-range", "1"},
        {"selftest"},
        {"write", "--address", "200", "7"},
    };
    LinuxPc pc;
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front() + " " + command.back());
        Backend = &Port;
        const TResult direct = Run(command);
        Backend = &pc.Backend;
        const TResult linux = Run(command);
        EXPECT_EQ(linux.Status, direct.Status);
        EXPECT_EQ(linux.Out, direct.Out);
        EXPECT_EQ(linux.Err, direct.Err);
        EXPECT_EQ(BusOverPpdev(pc), TakeBus(Port));
        EXPECT_EQ(pc.Hardware.State(0).OutputCount, Port.State(0).OutputCount);
        EXPECT_EQ(pc.Hardware.State(0).ControlByte, Port.State(0).ControlByte);
        // The port is given back at the end of every run.
        EXPECT_EQ(pc.Kernel.OpenDescriptors(), 0);
    }
    EXPECT_EQ(pc.Errors.str(), "");
}

TEST_F(CliOnPpdev, APortHeldByThePrinterDriverIsAPortWithoutAModule) {
    LinuxPc pc;
    pc.Tree.RegisterDevice(0, "lp");
    Backend = &pc.Backend;
    const TResult result = Run({"write", "1000"});
    EXPECT_EQ(result.Status, ExitFailure);
    EXPECT_EQ(result.Err, "korvan12-cli: no module answers at LPT1 address 144 (identification "
                          "byte 255, not 244)\n");
    EXPECT_NE(pc.Errors.str().find("the printer driver lp"), std::string::npos) << pc.Errors.str();
    EXPECT_EQ(pc.Hardware.State(0).OutputCount, 2048) << "nothing reached the module";
}

} // namespace
