#include "CliFixture.h"

namespace {

using platform::SimulatedPort;

class SelfTest : public CliFixture {};

TEST_F(SelfTest, PassesOnAHealthyModuleAndLeavesItAtItsDefaults) {
    const TResult result = Run({"selftest", "--in-range", "4", "--input", "B"});
    EXPECT_EQ(result.Status, ExitSuccess) << result.Out;
    EXPECT_EQ(result.Out, "range  points  worst [counts]  worst [V]  result\n"
                          "10 V       21             0.0    0.00000  PASS\n"
                          "4 V        21             0.0    0.00000  PASS\n"
                          "1 V        21             0.0    0.00000  PASS\n"
                          "0.4 V      21             0.0    0.00000  PASS\n"
                          "PASS: input B follows the output within 4.0 counts at every range\n");
    const auto steps = DecodeBus(Port.Transfers());
    ASSERT_FALSE(steps.empty());
    // The control byte of the options comes first, the window's reset last.
    EXPECT_EQ(Describe({steps.front()}), "146<-3");
    EXPECT_EQ(Port.State(0).ControlByte, 0);
    EXPECT_EQ(Port.State(0).OutputCount, 2048);
    for (const BusStep& step : steps)
        EXPECT_TRUE(step.Register >= 144 && step.Register <= 146) << Describe({step});
}

TEST_F(SelfTest, FailsAndSaysWhy) {
    const struct {
        const char* Name;
        std::function<void(SimulatedPort&)> Fault;
        std::vector<std::string> Options;
        std::vector<std::string> Expected; // lines of the output that must be there
    } cases[] = {
        {"no module",
         [](SimulatedPort&) {},
         {"--address", "200"},
         {"FAIL: no module answers at LPT1 address 200 (identification byte 255, not 244): every "
          "register reads 255, nothing drives the data lines"}},
        {"data lines stuck low",
         [](SimulatedPort& port) { port.SetDataLinesStuck(SimulatedPort::Port::Lpt1, 0x00); },
         {},
         {"FAIL: data lines stuck at 0: every register at LPT1 address 144 reads 0"}},
        // Stuck at the identification byte, the module seems to answer; the sweep tells.
        {"data lines stuck at 244",
         [](SimulatedPort& port) { port.SetDataLinesStuck(SimulatedPort::Port::Lpt1, 244); },
         {},
         {"FAIL: data lines stuck at 244: every register at LPT1 address 144 reads 244"}},
        {"something else answers",
         [](SimulatedPort& port) { port.SetDataLinesStuck(SimulatedPort::Port::Lpt1, 0x0F); },
         {},
         {"FAIL: data lines stuck at 15: every register at LPT1 address 144 reads 15"}},
        {"no loopback",
         [](SimulatedPort& port) { port.SetInputB([](double, double) { return 0.003; }); },
         {},
         {"10 V 21 4095.0 9.99180 FAIL",
          "10 V: input B does not follow the output: no loopback from the output to input B",
          "FAIL: 10 V: input B does not follow the output: no loopback from the output to input "
          "B (and 3 more)"}},
        // Output range bit 4 never set: 1 V and 0.4 V put out ten times their voltage.
        {"output range bit stuck",
         [](SimulatedPort& port) { port.SetControlBitsStuck(0x10, 0x00); },
         {},
         {"1 V: input B reads 10.00 times the output voltage: an output or input range bit does "
          "not take effect",
          "0.4 V: input B reads 10.00 times the output voltage: an output or input range bit "
          "does not take effect",
          "FAIL: 1 V: input B reads 10.00 times the output voltage: an output or input range "
          "bit does not take effect (and 1 more)"}},
        // Input range bit 1 never set: 4 V and 0.4 V read at 10 V and 1 V.
        {"input range bit stuck",
         [](SimulatedPort& port) { port.SetControlBitsStuck(0x02, 0x00); },
         {},
         {"4 V: input B reads 0.40 times the output voltage: an output or input range bit does "
          "not take effect",
          "0.4 V: input B reads 0.40 times"}},
        // The input bit stuck at A: the sine on input A does not follow the output either.
        {"input bit stuck",
         [](SimulatedPort& port) { port.SetControlBitsStuck(0x01, 0x00); },
         {},
         {"10 V: input B does not follow the output"}},
        // A gain error of -0.15 %: about 6 input counts at the ends of each range.
        {"gain error beyond the tolerance",
         [](SimulatedPort& port) {
             port.SetInputB([](double, double volts) { return volts * 0.9985; });
         },
         {},
         {"10 V 21 6.0 0.01464 FAIL", "10 V: error of 6.0 counts at output count 1, beyond 4.0",
          "FAIL: 10 V: error of 6.0 counts at output count 1, beyond 4.0 (and 3 more)"}},
        {"gain error within a wider tolerance",
         [](SimulatedPort& port) {
             port.SetInputB([](double, double volts) { return volts * 0.9985; });
         },
         {"--tolerance", "8"},
         {"10 V 21 6.0 0.01464 PASS",
          "PASS: input B follows the output within 8.0 counts at every range"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SimulatedPort port;
        port.AddModule(SimulatedPort::Port::Lpt1, 144);
        c.Fault(port);
        Backend = &port;
        std::vector<std::string> arguments{"selftest"};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        const TResult result = Run(arguments);
        const bool pass = c.Expected.back().rfind("PASS", 0) == 0;
        EXPECT_EQ(result.Status, pass ? ExitSuccess : ExitFailure);
        std::string squeezed;
        for (const char ch : result.Out)
            if (ch != ' ' || squeezed.empty() || squeezed.back() != ' ')
                squeezed += ch;
        for (const std::string& line : c.Expected) {
            std::string wanted;
            for (const char ch : line)
                if (ch != ' ' || wanted.empty() || wanted.back() != ' ')
                    wanted += ch;
            EXPECT_NE(squeezed.find(wanted), std::string::npos) << line << "\nin:\n" << result.Out;
        }
        EXPECT_EQ(Lines(result.Out).back().rfind(pass ? "PASS" : "FAIL", 0), 0u);
    }
}

} // namespace
