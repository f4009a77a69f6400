// The tester's operations for programs without the window: settings read without a start, the port
// attached with only the control byte of the settings given, released without storing, and the raw
// reads of poll and discovery.
#include "TesterFixture.h"
#include "TesterProbe.h"

namespace {

class Attach : public TesterFixture {};

TEST_F(Attach, ReadSettingsTakesWhatStartTakesAndTouchesNoPort) {
    WriteSettings("[Setup]\nPort=LPT2\nAddress=300\nDelay=7\n");
    Tester.ReadSettings();
    EXPECT_EQ(Tester.PortName(), "LPT2");
    EXPECT_EQ(Tester.ModuleAddress(), 44);
    EXPECT_EQ(TTesterProbe(Tester).Delay(), 7);
    EXPECT_EQ(Port.OpenCalls(), 0);
    EXPECT_TRUE(Port.Transfers().empty());
}

TEST_F(Attach, WritesOnlyTheControlByteAndTakesTheScalesFromIt) {
    const struct {
        TModuleSettings Settings;
        std::uint8_t Control;
        const char* Writes;
        double AdcScale;
        double DacScale;
    } cases[] = {
        {{InputA, Range10V, Range10V}, 0, "146<-0", RangeScale[Range10V], RangeScale[Range10V]},
        {{InputB, Range1V, Range4V}, 13, "146<-13", RangeScale[Range1V], RangeScale[Range4V]},
        {{InputA, Range4V, Range1V}, 18, "146<-18", RangeScale[Range4V], RangeScale[Range1V]},
        {{InputB, Range400mV, Range400mV},
         31,
         "146<-31",
         RangeScale[Range400mV],
         RangeScale[Range400mV]},
    };
    // The module holds an output count of its own, which attaching must leave alone.
    Tester.ReadSettings();
    Tester.Attach({});
    Tester.SetOutputText("1000");
    Tester.Detach();
    Port.ClearTransfers();
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Control));
        Tester.Attach(c.Settings);
        EXPECT_TRUE(Port.IsOpen());
        EXPECT_EQ(TakeBus(Port), c.Writes);
        EXPECT_EQ(TTesterProbe(Tester).ControlByte(), c.Control);
        EXPECT_EQ(Tester.Settings(), c.Settings);
        EXPECT_EQ(TTesterProbe(Tester).AdcScale(), c.AdcScale);
        EXPECT_EQ(TTesterProbe(Tester).DacScale(), c.DacScale);
        EXPECT_EQ(Port.State(0).OutputCount, 1000);
        Tester.Detach();
        EXPECT_FALSE(Port.IsOpen());
        EXPECT_FALSE(Tester.HoldsDriver());
    }
    EXPECT_FALSE(std::filesystem::exists(SettingsPath())) << "detaching stores nothing";
}

TEST_F(Attach, MeasureAndIdentifyReadWhatPollReads) {
    Tester.Start();
    Port.SetInputA([](double) { return -2.5; });
    Port.ClearTransfers();
    const TPollTexts texts = Tester.Poll();
    const std::string pollBus = TakeBus(Port);
    const TInputReading reading = Tester.Measure();
    EXPECT_EQ(TakeBus(Port), pollBus);
    EXPECT_EQ(FormatInteger(reading.Count), texts.CountText);
    EXPECT_EQ(FormatVolts(reading.Volts), texts.VoltsText);
    EXPECT_EQ(Tester.Identify(), ModuleIdByte);
    EXPECT_EQ(TakeBus(Port), "146->244");
}

TEST_F(Attach, ReadCandidatesMakesTheScanReadsOfFindModule) {
    Port.AddModule(platform::SimulatedPort::Port::Lpt1, 8);
    Tester.Start();
    Port.ClearTransfers();
    Tester.FindModule();
    const std::string scan = TakeBus(Port);
    const std::vector<TCandidateReading> readings = Tester.ReadCandidates();
    EXPECT_EQ(TakeBus(Port), scan);
    ASSERT_EQ(readings.size(), 63u);
    for (std::size_t i = 0; i < readings.size(); ++i) {
        EXPECT_EQ(readings[i].Address, 4 * i);
        const bool present = readings[i].Address == 8 || readings[i].Address == 144;
        EXPECT_EQ(readings[i].IdByte, present ? 244 : 255);
    }
}

} // namespace
