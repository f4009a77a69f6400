#include "SimulatedPort.h"

#include "Module.h"
#include "ModuleBus.h"

#include <gtest/gtest.h>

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

} // namespace
