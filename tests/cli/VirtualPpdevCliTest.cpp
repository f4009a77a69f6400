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

// A command whose port cannot be opened stops there, with the port's own reason and nothing about a
// module it never reached: no row, no table, no verdict.
TEST_F(CliOnPpdev, ACommandWhosePortCannotBeOpenedStopsWithThePortsReason) {
    const std::vector<std::vector<std::string>> commands{
        {"write", "1000"}, {"reset"}, {"read", "--samples", "0"}, {"selftest"}, {"scan", "--all"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front());
        LinuxPc pc;
        pc.Tree.RegisterDevice(0, "lp");
        pc.Tree.RegisterDevice(1, "lp");
        Backend = &pc.Backend;
        const TResult result = Run(command);
        EXPECT_EQ(result.Status, ExitFailure);
        EXPECT_EQ(result.Out, "");
        EXPECT_EQ(result.Err, "") << "the backend's line is the reason";
        EXPECT_NE(pc.Errors.str().find("LPT1 (" + (pc.Tree.DevRoot() / "parport0").string() +
                                       "): busy, the printer driver lp"),
                  std::string::npos)
            << pc.Errors.str();
        EXPECT_EQ(pc.Hardware.State(0).OutputCount, 2048) << "nothing reached the module";
    }
}

// scan reads the port it could open and leaves the other out.
TEST_F(CliOnPpdev, ScanSkipsAPortThatCannotBeOpened) {
    LinuxPc pc;
    pc.Tree.RegisterDevice(1, "lp");
    Backend = &pc.Backend;
    const TResult result = Run({"scan", "--all"});
    EXPECT_EQ(result.Status, ExitSuccess);
    EXPECT_NE(result.Out.find("LPT1  144      244"), std::string::npos) << result.Out;
    EXPECT_EQ(result.Out.find("LPT2"), std::string::npos) << result.Out;
}

} // namespace
