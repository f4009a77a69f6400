#include "Module.h"
#include "TesterFixture.h"
#include "TesterProbe.h"

#include <cmath>

namespace {

class Operations : public TesterFixture {
protected:
    void SetUp() override {
        Tester.Start();
        Port.ClearTransfers();
    }

    // What the tester last told the module must be what the module holds, and the scales must
    // follow the control byte.
    void ExpectInvariants() {
        EXPECT_EQ(Port.State(0).ControlByte, TTesterProbe(Tester).ControlByte());
        EXPECT_EQ(TTesterProbe(Tester).ControlByte() & 0xE0, 0);
        EXPECT_EQ(TTesterProbe(Tester).AdcScale(),
                  RangeScale[AdcRangeOf(TTesterProbe(Tester).ControlByte())]);
        EXPECT_EQ(TTesterProbe(Tester).DacScale(),
                  RangeScale[DacRangeOf(TTesterProbe(Tester).ControlByte())]);
    }
};

TEST_F(Operations, SetOutputTextAppliesWhatParseIntegerGivesClampedTo4095) {
    const struct {
        const char* Text;
        std::uint16_t Count;
        const char* Writes;
        const char* Volts;
    } cases[] = {
        {"2048", 2048, "144<-8, 145<-0", "0.0000"},
        {"0", 0, "144<-0, 145<-0", "9.9942"},
        {"", 0, "144<-0, 145<-0", "9.9942"},
        {"abc", 0, "144<-0, 145<-0", "9.9942"},
        {"12a", 12, "144<-0, 145<-12", "9.9357"},
        {"1000", 1000, "144<-3, 145<-232", "5.1142"},
        {"-5", 4095, "144<-15, 145<-255", "-9.9894"},
        {"-1", 4095, "144<-15, 145<-255", "-9.9894"},
        {"4096", 4095, "144<-15, 145<-255", "-9.9894"},
        {"65535", 4095, "144<-15, 145<-255", "-9.9894"},
        {"65536", 0, "144<-0, 145<-0", "9.9942"},
        {"65600", 64, "144<-0, 145<-64", "9.6819"},
        {"$FFF", 4095, "144<-15, 145<-255", "-9.9894"},
        {"2147483648", 0, "144<-0, 145<-0", "9.9942"},
        {"-2147483649", 4095, "144<-15, 145<-255", "-9.9894"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(Tester.SetOutputText(c.Text), c.Volts);
        EXPECT_EQ(TakeBus(Port), c.Writes);
        EXPECT_EQ(TTesterProbe(Tester).OutputText(), c.Text);
        EXPECT_EQ(Port.State(0).OutputCount, c.Count);
    }
    // The same text again is written again.
    Tester.SetOutputText("-2147483649");
    EXPECT_EQ(TakeBus(Port), "144<-15, 145<-255");
}

TEST_F(Operations, PollReadsControlHighLowAndFormatsThem) {
    // The module's input is set so that it gives the bytes of each row.
    const struct {
        double Volts;
        TRange AdcRange;
        const char* Reads;
        const char* Count;
        const char* VoltsText;
    } cases[] = {
        {9.9918, Range10V, "146->244, 145->79, 144->255", "4095", "9.9918"},
        {-9.9918, Range10V, "146->244, 145->15, 144->255", "4095", "-9.9918"},
        {0.0, Range10V, "146->244, 145->64, 144->0", "0", "0.0000"},
        {-0.0, Range10V, "146->244, 145->0, 144->0", "0", "-0.0000"},
        {12.0, Range10V, "146->244, 145->111, 144->255", "4095", "overrange"},
        {-12.0, Range10V, "146->244, 145->47, 144->255", "4095", "overrange"},
        {0.19998, Range400mV, "146->244, 145->72, 144->0", "2048", "0.2000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Volts);
        Port.SetInputA([&](double) { return c.Volts; });
        Tester.SelectAdcRange(c.AdcRange);
        Port.ClearTransfers();
        const TPollTexts texts = Tester.Poll();
        EXPECT_EQ(TakeBus(Port), c.Reads);
        EXPECT_EQ(texts.IdText, "244");
        EXPECT_EQ(texts.CountText, c.Count);
        EXPECT_EQ(texts.VoltsText, c.VoltsText);
    }

    // No module answering: the floating lines read 255 everywhere.
    Port.SetDataLinesStuck(platform::SimulatedPort::Port::Lpt1, 0xFF);
    const TPollTexts floating = Tester.Poll();
    EXPECT_EQ(floating.IdText, "255");
    EXPECT_EQ(floating.CountText, "4095");
    EXPECT_EQ(floating.VoltsText, "overrange");
    EXPECT_EQ(TakeBus(Port), "146->255, 145->255, 144->255");
}

TEST_F(Operations, SelectionsFromStartWriteTheControlByteEachTime) {
    EXPECT_EQ(Tester.SelectDacRange(Range4V), "0.0000");
    EXPECT_EQ(TakeBus(Port), "146<-8, 144<-8, 145<-0");
    Tester.SelectAdcRange(Range1V);
    EXPECT_EQ(TakeBus(Port), "146<-12");
    Tester.SelectInput(InputB);
    EXPECT_EQ(TakeBus(Port), "146<-13");
    Tester.SelectInput(InputB);
    EXPECT_EQ(TakeBus(Port), "146<-13");
    EXPECT_EQ(TTesterProbe(Tester).ControlByte(), 13);
    ExpectInvariants();
}

TEST_F(Operations, SelectDacRangeResendsTheOutputAtTheNewScale) {
    Tester.SetOutputText("0");
    Port.ClearTransfers();
    const char* volts[] = {"9.9942", "3.9997", "0.9994", "0.4000"};
    for (std::uint8_t range = 0; range < 4; ++range) {
        EXPECT_EQ(Tester.SelectDacRange(static_cast<TRange>(range)), volts[range]);
        EXPECT_EQ(TakeBus(Port), "146<-" + std::to_string(range * 8) + ", 144<-0, 145<-0");
        ExpectInvariants();
    }
}

TEST_F(Operations, ResetMakesItsExactRunOfWrites) {
    const struct {
        const char* Name;
        TRange DacRange, AdcRange;
        TInput Input;
        const char* OutputText;
        const char* Writes;
    } cases[] = {
        {"from 4 V, 1 V, input B, text 100", Range4V, Range1V, InputB, "100",
         "146<-5, 144<-0, 145<-100, 146<-5, 144<-0, 145<-100, 146<-1, 146<-1, 146<-0, 146<-0, "
         "144<-8, 145<-0"},
        {"from the defaults", Range10V, Range10V, InputA, "2048",
         "146<-0, 144<-8, 145<-0, 146<-0, 146<-0"},
        {"from the defaults, text 100", Range10V, Range10V, InputA, "100",
         "146<-0, 144<-0, 145<-100, 146<-0, 146<-0, 144<-8, 145<-0"},
        {"text 02048", Range10V, Range10V, InputA, "02048",
         "146<-0, 144<-8, 145<-0, 146<-0, 146<-0, 144<-8, 145<-0"},
        {"text blank 2048", Range10V, Range10V, InputA, " 2048",
         "146<-0, 144<-8, 145<-0, 146<-0, 146<-0, 144<-8, 145<-0"},
        {"from 0.4 V output only", Range400mV, Range10V, InputA, "2048",
         "146<-0, 144<-8, 145<-0, 146<-0, 144<-8, 145<-0, 146<-0, 146<-0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Tester.SelectDacRange(c.DacRange);
        Tester.SelectAdcRange(c.AdcRange);
        Tester.SelectInput(c.Input);
        Tester.SetOutputText(c.OutputText);
        Port.ClearTransfers();
        EXPECT_EQ(Tester.Reset(), "0.0000");
        EXPECT_EQ(TakeBus(Port), c.Writes);
        EXPECT_EQ(TTesterProbe(Tester).ControlByte(), 0);
        EXPECT_EQ(TTesterProbe(Tester).OutputText(), "2048");
        EXPECT_EQ(Port.State(0).OutputCount, 2048);
        ExpectInvariants();
    }
}

TEST_F(Operations, RegisterNumbersWrapAtModuleAddresses254And255) {
    Tester.SetAddressText("255");
    Tester.SetOutputText("2048");
    EXPECT_EQ(TakeBus(Port), "255<-8, 0<-0");
    Tester.SelectAdcRange(Range4V);
    Tester.SelectInput(InputB);
    EXPECT_EQ(TakeBus(Port), "1<-2, 1<-3");
    Port.SetDataLinesStuck(platform::SimulatedPort::Port::Lpt1, 0x40);
    Tester.Poll();
    EXPECT_EQ(TakeBus(Port), "1->64, 0->64, 255->64");
    Port.SetDataLinesStuck(platform::SimulatedPort::Port::Lpt1, std::nullopt);

    Tester.SetAddressText("254");
    Tester.SelectDacRange(Range10V);
    EXPECT_EQ(TakeBus(Port), "0<-3, 254<-8, 255<-0");
}

TEST_F(Operations, AddressChangeSendsNothingAndTheNextAccessGoesToTheNewModule) {
    const std::size_t second = Port.AddModule(platform::SimulatedPort::Port::Lpt1, 100);
    Tester.SelectDacRange(Range4V);
    Port.ClearTransfers();
    Tester.SetAddressText("100");
    EXPECT_TRUE(Port.Transfers().empty());
    EXPECT_EQ(Port.State(second).ControlByte, 0); // it keeps its own state until told
    Tester.SetOutputText("1000");
    EXPECT_EQ(TakeBus(Port), "100<-3, 101<-232");
    EXPECT_EQ(Port.State(second).OutputCount, 1000);
    EXPECT_EQ(Port.State(0).OutputCount, 2048);
}

// Input B is wired to the output: what the tester sets comes back on the input, converted at the
// input range, within one count, or as "overrange" where the output lies beyond that range.
TEST_F(Operations, OutputComesBackOnInputBAtEveryRange) {
    Tester.SelectInput(InputB);
    for (const char* text : {"0", "1000", "1500", "2040", "2048", "2100", "3000", "4095"}) {
        for (std::uint8_t dac = 0; dac < 4; ++dac) {
            for (std::uint8_t adc = 0; adc < 4; ++adc) {
                SCOPED_TRACE(testing::Message()
                             << text << " out " << int(dac) << " in " << int(adc));
                Tester.SelectDacRange(static_cast<TRange>(dac));
                Tester.SelectAdcRange(static_cast<TRange>(adc));
                const double out = std::stod(Tester.SetOutputText(text));
                const TPollTexts in = Tester.Poll();
                const double step = RangeScale[adc] / 2;
                if (std::fabs(out) / step > 4095.5) {
                    EXPECT_EQ(in.VoltsText, "overrange");
                } else if (std::fabs(out) / step < 4094.5) {
                    ASSERT_NE(in.VoltsText, "overrange");
                    EXPECT_NEAR(std::stod(in.VoltsText), out, step + 0.0001);
                    EXPECT_NEAR(std::stod(in.CountText), std::fabs(out) / step, 1.0);
                }
                EXPECT_EQ(in.IdText, "244");
            }
        }
    }
    Port.ClearTransfers();
}

} // namespace
