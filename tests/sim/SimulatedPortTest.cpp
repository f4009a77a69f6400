#include "SimulatedPort.h"

#include "Module.h"
#include "ModuleBus.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using platform::SimulatedPort;
using Lpt = SimulatedPort::Port;

class SimulatedPortTest : public testing::Test {
protected:
    void SetUp() override { Bus.Open(); }

    double Seconds = 0.0;
    SimulatedPort Port{[this] { return Seconds; }};
    TModuleBus Bus{Port};
};

TEST_F(SimulatedPortTest, ModuleTakesControlByteAndOutputCountFromTheLines) {
    const std::size_t module = Port.AddModule(Lpt::Lpt1, 144);
    EXPECT_EQ(Port.State(module).OutputCount, 2048);
    Bus.SetPort(146, 13);
    Bus.SetPort(144, 3);
    // The count changes only when its low byte arrives.
    EXPECT_EQ(Port.State(module).OutputCount, 2048);
    Bus.SetPort(145, 232);
    EXPECT_EQ(Port.State(module).ControlByte, 13);
    EXPECT_EQ(Port.State(module).OutputCount, 1000);
    EXPECT_DOUBLE_EQ(Port.State(module).OutputVolts, 1048 * 0.001953); // output range 4 V
}

TEST_F(SimulatedPortTest, OnlyTheModulesOwnRegistersOnItsOwnPortAnswer) {
    Port.AddModule(Lpt::Lpt1, 144);
    Port.AddModule(Lpt::Lpt2, 0);
    EXPECT_EQ(Bus.ReadPort(146), 244);
    EXPECT_EQ(Bus.ReadPort(147), 0xFF);
    EXPECT_EQ(Bus.ReadPort(143), 0xFF);
    EXPECT_EQ(Bus.ReadPort(2), 0xFF);
    Bus.SetPortName("LPT2");
    EXPECT_EQ(Bus.ReadPort(2), 244);
    EXPECT_EQ(Bus.ReadPort(146), 0xFF);
}

TEST_F(SimulatedPortTest, RegistersWrapPastAddress255) {
    const std::size_t module = Port.AddModule(Lpt::Lpt1, 255);
    EXPECT_EQ(Bus.ReadPort(1), 244);
    Bus.SetPort(1, 8);
    Bus.SetPort(255, 0);
    Bus.SetPort(0, 100);
    EXPECT_EQ(Port.State(module).ControlByte, 8);
    EXPECT_EQ(Port.State(module).OutputCount, 100);
}

TEST_F(SimulatedPortTest, InitialisePulseWithTheDataLinesAsInputsWritesNothing) {
    const std::size_t module = Port.AddModule(Lpt::Lpt1, 144);
    // Select register 146, then pulse initialise while the port does not drive the lines.
    for (const std::uint8_t control : {std::uint8_t{0x04}, std::uint8_t{0x0C}, std::uint8_t{0x2C},
                                       std::uint8_t{0x28}, std::uint8_t{0x2C}, std::uint8_t{0x0C}})
        Port.WritePort(platform::ControlAddressOf(Lpt::Lpt1), control);
    Port.WritePort(platform::DataAddressOf(Lpt::Lpt1), 0x55);
    EXPECT_EQ(Port.State(module).ControlByte, 0);
    // The module answers only while both auto line feed and initialise are low.
    Bus.SetPort(146, 0);
    for (const std::uint8_t control : {std::uint8_t{0x2C}, std::uint8_t{0x2E}})
        Port.WritePort(platform::ControlAddressOf(Lpt::Lpt1), control);
    EXPECT_EQ(Port.ReadPort(platform::DataAddressOf(Lpt::Lpt1)), 0xFF);
}

TEST_F(SimulatedPortTest, StuckDataLinesAreWhatEveryoneSees) {
    const std::size_t module = Port.AddModule(Lpt::Lpt1, 144);
    Port.SetDataLinesStuck(Lpt::Lpt1, 244);
    for (const int reg : {0, 2, 146, 250})
        EXPECT_EQ(Bus.ReadPort(static_cast<std::uint8_t>(reg)), 244);
    // The module reads register number 244 too, which is not its own.
    Bus.SetPort(146, 13);
    EXPECT_EQ(Port.State(module).ControlByte, 0);
    Port.SetDataLinesStuck(Lpt::Lpt1, std::nullopt);
    Bus.SetPort(146, 13);
    EXPECT_EQ(Port.State(module).ControlByte, 13);
}

TEST_F(SimulatedPortTest, InputAIsADeterministicSineOfTheInjectedClock) {
    Port.AddModule(Lpt::Lpt1, 144);
    Bus.SetPort(146, 0); // input A, 10 V
    const struct {
        double Seconds;
        std::uint8_t High, Low;
    } cases[] = {
        {0.0, 0x40, 0x00}, // sin 0: positive zero
        {2.0, 0x44, 0x01}, // +2.5 V: 2.5 / 0.00244 = 1024.6 -> 1025 counts
        {6.0, 0x04, 0x01}, // -2.5 V: the sign bit clears
    };
    for (const auto& c : cases) {
        Seconds = c.Seconds;
        EXPECT_EQ(Bus.ReadPort(145), c.High) << c.Seconds;
        EXPECT_EQ(Bus.ReadPort(144), c.Low) << c.Seconds;
    }
}

TEST_F(SimulatedPortTest, LowByteBelongsToTheConversionOfTheHighByteRead) {
    Port.AddModule(Lpt::Lpt1, 144);
    Port.SetInputA([](double t) { return t < 1.0 ? 0.0 : 9.0; });
    Bus.SetPort(146, 0);
    EXPECT_EQ(Bus.ReadPort(145), 0x40);
    Seconds = 2.0;
    EXPECT_EQ(Bus.ReadPort(144), 0x00);
    EXPECT_EQ(Bus.ReadPort(145), 0x4E); // 9 V: 3689 counts, 0xE69
    EXPECT_EQ(Bus.ReadPort(144), 0x69);
}

TEST_F(SimulatedPortTest, InputBIsWiredToTheOutputAndOverrangesBeyond4095Counts) {
    Port.AddModule(Lpt::Lpt1, 144);
    Bus.SetPort(144, 3);
    Bus.SetPort(145, 232);              // count 1000: +5.11424 V at 10 V
    Bus.SetPort(146, 1);                // input B, both ranges 10 V
    EXPECT_EQ(Bus.ReadPort(145), 0x48); // 2096 counts, 0x830
    EXPECT_EQ(Bus.ReadPort(144), 0x30);
    Bus.SetPort(146, 1 + 2 * Range1V);
    EXPECT_EQ(Bus.ReadPort(145), 0x6F); // positive, overrange, count at full scale
    EXPECT_EQ(Bus.ReadPort(144), 0xFF);
    Bus.SetPort(144, 15);
    Bus.SetPort(145, 255);
    Bus.SetPort(146, 1); // count 4095: -9.98936 V
    EXPECT_EQ(Bus.ReadPort(145), 0x0F);
    EXPECT_EQ(Bus.ReadPort(144), 0xFE); // 4094 counts, 0xFFE
}

TEST_F(SimulatedPortTest, TwoModulesAnsweringAtOncePullTheLinesTogether) {
    Port.AddModule(Lpt::Lpt1, 144);
    Port.AddModule(Lpt::Lpt1, 146); // its data register 0 is the first one's control register
    Bus.SetPort(146, 0);
    Port.SetInputA([](double) { return 0.0; });
    Bus.ReadPort(147); // the second module converts: positive zero
    EXPECT_EQ(Bus.ReadPort(146), 244 & 0x00);
}

TEST_F(SimulatedPortTest, RecordsEveryTransferUnlessTold) {
    Bus.SetPort(1, 2);
    Bus.ReadPort(1);
    EXPECT_EQ(Port.Transfers().size(), 13u);
    Port.SetRecording(false);
    Bus.ReadPort(1);
    EXPECT_EQ(Port.Transfers().size(), 13u);
}

// The bench of several modules the programs offer (--sim-modules): every register of the port read,
// and only the modules listed answer, each at its own three registers.
TEST(SimulatedBench, EachModuleAnswersAtItsOwnRegistersOnly) {
    const std::vector<std::vector<std::uint8_t>> benches = {
        {144}, {144, 148}, {0, 48, 144}, {248, 0}, {4, 8, 12, 16}};
    for (const auto& addresses : benches) {
        std::string listed;
        for (const std::uint8_t address : addresses)
            listed += std::to_string(address) + ",";
        SCOPED_TRACE(listed);
        const auto bench = platform::MakeSimulatedBench(addresses, [] { return 0.0; });
        TModuleBus bus(*bench);
        bus.Open();
        for (int reg = 0; reg < 256; ++reg) {
            std::uint8_t expected = 0xFF;
            for (const std::uint8_t address : addresses) {
                if (reg == address + 2)
                    expected = 244;
                // At time 0 every input A is at positive zero: the high byte read converts.
                if (reg == address + 1)
                    expected = 0x40;
                if (reg == address)
                    expected = 0x00;
            }
            EXPECT_EQ(bus.ReadPort(static_cast<std::uint8_t>(reg)), expected) << "register " << reg;
        }
    }
}

// Input A of each module a sine of its own amplitude and period, 144's the test signal as it has
// always been; the exact bytes each module gives at its own peaks, at the 10 V range (half a step
// of 4.88 mV per count).
TEST(SimulatedBench, EachModulesInputACarriesItsOwnSine) {
    double seconds = 0.0;
    const auto bench = platform::MakeSimulatedBench({144, 48, 0, 248}, [&] { return seconds; });
    TModuleBus bus(*bench);
    bus.Open();
    const struct {
        std::uint8_t Address;
        double Seconds;
        std::uint8_t High, Low;
    } cases[] = {
        {144, 2.0, 0x44, 0x01},   // +2.5 V, a quarter of 8 s: 1025 counts
        {144, 6.0, 0x04, 0x01},   // -2.5 V
        {48, 1.0, 0x45, 0x34},    // +3.25 V, a quarter of 4 s: 1332 counts
        {48, 3.0, 0x05, 0x34},    // -3.25 V
        {48, 2.0, 0x40, 0x00},    // half a period: about zero, on the positive side
        {0, 0.25, 0x46, 0x67},    // +4 V, a quarter of 1 s: 1639 counts
        {0, 0.75, 0x06, 0x67},    // -4 V
        {248, 4.125, 0x40, 0x33}, // +0.125 V, a quarter of 16.5 s: 51 counts
        {144, 1.0, 0x42, 0xD4},   // 2.5 V x sin 45 degrees: 724.5 -> 724 counts
    };
    for (const auto& c : cases) {
        seconds = c.Seconds;
        bus.SetPort(static_cast<std::uint8_t>(c.Address + 2), 0); // input A, 10 V
        EXPECT_EQ(bus.ReadPort(static_cast<std::uint8_t>(c.Address + 1)), c.High)
            << int{c.Address} << " at " << c.Seconds;
        EXPECT_EQ(bus.ReadPort(c.Address), c.Low) << int{c.Address} << " at " << c.Seconds;
    }
}

// Input B of each module is wired to that module's own output, not to another's, and a write
// reaches only the module it is addressed to, also the neighbour just above.
TEST(SimulatedBench, EachModulesInputBIsWiredToItsOwnOutput) {
    const auto bench = platform::MakeSimulatedBench({144, 48, 148}, [] { return 0.0; });
    TModuleBus bus(*bench);
    bus.Open();
    bus.SetPort(48, 3);
    bus.SetPort(49, 232);              // module 48: count 1000, +5.11424 V at 10 V
    bus.SetPort(50, 1);                // input B, both ranges 10 V
    bus.SetPort(146, 1);               // 144's output stays at count 2048, 0 V
    EXPECT_EQ(bus.ReadPort(49), 0x48); // 2096 counts, 0x830
    EXPECT_EQ(bus.ReadPort(48), 0x30);
    EXPECT_EQ(bus.ReadPort(145), 0x40);
    EXPECT_EQ(bus.ReadPort(144), 0x00);
    bus.SetPort(148, 15);
    bus.SetPort(149, 255);
    bus.SetPort(150, 9);
    EXPECT_EQ(bench->State(0).ControlByte, 1);
    EXPECT_EQ(bench->State(0).OutputCount, 2048);
    EXPECT_EQ(bench->State(1).ControlByte, 1);
    EXPECT_EQ(bench->State(1).OutputCount, 1000);
    EXPECT_EQ(bench->State(2).ControlByte, 9);
    EXPECT_EQ(bench->State(2).OutputCount, 4095);
}

} // namespace
