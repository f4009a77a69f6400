#include "ModuleBus.h"

#include "SimulatedPort.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using platform::SimulatedPort;
using Transfer = SimulatedPort::Transfer;

Transfer W(std::uint16_t address, std::uint8_t value) {
    return {address, value, false};
}
Transfer R(std::uint16_t address, std::uint8_t value) {
    return {address, value, true};
}

class ModuleBusTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Bus.Open()); }

    SimulatedPort Port;
    TModuleBus Bus{Port};
};

TEST_F(ModuleBusTest, WriteIsSixByteWritesOnLpt1) {
    Bus.SetPortName("LPT1");
    Bus.SetPort(146, 0);
    const std::vector<Transfer> expected{W(888, 146), W(890, 4), W(890, 12),
                                         W(888, 0),   W(890, 8), W(890, 12)};
    EXPECT_EQ(Port.Transfers(), expected);
}

TEST_F(ModuleBusTest, ReadIsSixWritesAndOneReadOnLpt2) {
    Port.AddModule(SimulatedPort::Port::Lpt2, 144);
    Bus.SetPortName("LPT2");
    EXPECT_EQ(Bus.ReadPort(146), 244);
    const std::vector<Transfer> expected{W(632, 146), W(634, 4),   W(634, 12), W(634, 46),
                                         W(634, 42),  R(632, 244), W(634, 12)};
    EXPECT_EQ(Port.Transfers(), expected);
}

TEST_F(ModuleBusTest, OnlyTheExactTextLpt2SelectsTheSecondPort) {
    const struct {
        std::string Name;
        std::uint16_t Data, Control;
    } cases[] = {{"LPT2", 632, 634},  {"LPT1", 888, 890},  {"", 888, 890},     {"lpt2", 888, 890},
                 {"LPT2 ", 888, 890}, {" LPT2", 888, 890}, {"LPT3", 888, 890}, {"LPT22", 888, 890}};
    for (const auto& c : cases) {
        Port.ClearTransfers();
        Bus.SetPortName(c.Name);
        Bus.SetPort(0, 255);
        Bus.ReadPort(255);
        ASSERT_EQ(Port.Transfers().size(), 13u);
        for (const Transfer& t : Port.Transfers())
            EXPECT_TRUE(t.Address == c.Data || t.Address == c.Control)
                << "'" << c.Name << "' reached " << t.Address;
        EXPECT_EQ(Port.Transfers().front(), W(c.Data, 0)); // register numbers pass unchanged
        EXPECT_EQ(Port.Transfers()[3], W(c.Data, 255));
        EXPECT_EQ(Port.Transfers()[6], W(c.Data, 255));
    }
}

TEST_F(ModuleBusTest, PortNameChangeTakesEffectAtTheNextAccessAndMakesNoTransfer) {
    Bus.SetPort(146, 7);
    Port.ClearTransfers();
    Bus.SetPortName("LPT2");
    EXPECT_TRUE(Port.Transfers().empty());
    Bus.SetPort(146, 7);
    EXPECT_EQ(Port.Transfers().front().Address, 632);
    // LPT1 keeps its resting control value and its last data byte.
    EXPECT_EQ(Port.ReadPort(890), 12);
    EXPECT_EQ(Port.ReadPort(888), 7);
}

TEST_F(ModuleBusTest, ReadGivesWhatTheLinesGiveWithoutInterpretingIt) {
    EXPECT_EQ(Bus.ReadPort(146), 0xFF); // no module: floating lines
    Port.SetDataLinesStuck(SimulatedPort::Port::Lpt1, 0x5A);
    EXPECT_EQ(Bus.ReadPort(146), 0x5A);
}

TEST(ModuleBusDriver, FailedOpenKeepsTheDriverAndEveryAccessIsMade) {
    SimulatedPort port;
    port.SetOpenResult(0);
    TModuleBus bus(port);
    EXPECT_FALSE(bus.Open());
    EXPECT_TRUE(bus.HoldsDriver());
    bus.SetPort(146, 0);
    bus.ReadPort(146);
    EXPECT_EQ(port.Transfers().size(), 13u);
    bus.Close();
    EXPECT_EQ(port.CloseCalls(), 1); // only the one at destruction: the flag was never set
    EXPECT_FALSE(bus.HoldsDriver());
}

TEST(ModuleBusDriver, CloseAfterSuccessfulOpenClosesTwiceAndWritesNothing) {
    SimulatedPort port;
    TModuleBus bus(port);
    EXPECT_TRUE(bus.Open());
    bus.Close();
    EXPECT_EQ(port.OpenCalls(), 1);
    EXPECT_EQ(port.CloseCalls(), 2); // once to close, once at destruction
    EXPECT_TRUE(port.Transfers().empty());
    bus.SetPortName("LPT2");
    bus.Close(); // nothing held: nothing happens
    EXPECT_EQ(port.CloseCalls(), 2);
    EXPECT_EQ(bus.PortName(), "LPT2");
}

TEST(ModuleBusDriver, NoAccessReachesThePortWithoutADriver) {
    SimulatedPort port;
    TModuleBus bus(port);
    bus.SetPort(146, 0);
    EXPECT_EQ(bus.ReadPort(146), 0xFF);
    EXPECT_TRUE(port.Transfers().empty());
}

} // namespace
