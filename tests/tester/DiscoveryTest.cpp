#include "TesterFixture.h"
#include "TesterProbe.h"

namespace {

using platform::SimulatedPort;

class Discovery : public TesterFixture {
protected:
    // A port of its own, so each case chooses exactly which modules are on it.
    void SetUp() override {}

    std::string Scan(SimulatedPort& port, const std::string& portName) {
        TTester tester(port, Folder + "/korvan12");
        tester.Start();
        TTesterProbe(tester).Bus().SetPortName(portName);
        tester.SetOutputText("1000");
        tester.SelectDacRange(Range4V);
        port.ClearTransfers();
        const std::string report = tester.FindModule();

        const auto steps = DecodeBus(port.Transfers());
        EXPECT_EQ(steps.size(), 63u);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_TRUE(steps[i].IsRead) << "the scan writes no register";
            EXPECT_EQ(steps[i].Register, 4 * i + 2);
            EXPECT_EQ(steps[i].Lpt2, portName == "LPT2");
        }
        // Nothing of the tester changed.
        EXPECT_EQ(tester.ModuleAddress(), 144);
        EXPECT_EQ(TTesterProbe(tester).ControlByte(), 8);
        EXPECT_EQ(TTesterProbe(tester).DacScale(), RangeScale[Range4V]);
        EXPECT_EQ(TTesterProbe(tester).AdcScale(), RangeScale[Range10V]);
        EXPECT_EQ(TTesterProbe(tester).OutputText(), "1000");
        EXPECT_EQ(tester.PortName(), portName);
        return report;
    }
};

TEST_F(Discovery, ReportsTheAnsweringCandidates) {
    const struct {
        const char* Name;
        std::vector<std::pair<SimulatedPort::Port, std::uint8_t>> Modules;
        const char* PortName;
        const char* Report;
    } cases[] = {
        {"none", {}, "LPT1", "KORVAN-12: module not found"},
        {"one at 144",
         {{SimulatedPort::Port::Lpt1, 144}},
         "LPT1",
         "KORVAN-12: printer port: LPT1, address: 144 "},
        {"at 0 and 248",
         {{SimulatedPort::Port::Lpt1, 248}, {SimulatedPort::Port::Lpt1, 0}},
         "LPT1",
         "KORVAN-12: printer port: LPT1, address: 0 248 "},
        {"empty port name",
         {{SimulatedPort::Port::Lpt1, 144}},
         "",
         "KORVAN-12: printer port: , address: 144 "},
        {"not a multiple of 4",
         {{SimulatedPort::Port::Lpt1, 145}},
         "LPT1",
         "KORVAN-12: module not found"},
        {"252 is no candidate",
         {{SimulatedPort::Port::Lpt1, 252}},
         "LPT1",
         "KORVAN-12: module not found"},
        {"on the other port",
         {{SimulatedPort::Port::Lpt2, 144}},
         "LPT1",
         "KORVAN-12: module not found"},
        {"second port",
         {{SimulatedPort::Port::Lpt2, 4}},
         "LPT2",
         "KORVAN-12: printer port: LPT2, address: 4 "},
        {"any port name is reported as held",
         {{SimulatedPort::Port::Lpt1, 8}},
         "lpt2",
         "KORVAN-12: printer port: lpt2, address: 8 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SimulatedPort port;
        for (const auto& [on, address] : c.Modules)
            port.AddModule(on, address);
        EXPECT_EQ(Scan(port, c.PortName), c.Report);
    }
}

TEST_F(Discovery, LongReportsAreCutAt100Characters) {
    SimulatedPort port;
    port.SetDataLinesStuck(SimulatedPort::Port::Lpt1, ModuleIdByte);
    const std::string report = Scan(port, "LPT1");
    EXPECT_EQ(report, "KORVAN-12: printer port: LPT1, address: 0 4 8 12 16 20 24 28 32 36 40 44 48 "
                      "52 56 60 64 68 72 76 80 ");
    EXPECT_EQ(report.size(), 100u);

    SimulatedPort named;
    named.AddModule(SimulatedPort::Port::Lpt1, 0);
    const std::string longName(90, 'P');
    EXPECT_EQ(Scan(named, longName), ("KORVAN-12: printer port: " + longName).substr(0, 100));
}

} // namespace
