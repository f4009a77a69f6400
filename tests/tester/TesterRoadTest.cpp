// What every front end takes from the tester: the typed operations (the same bytes as the window's
// text bindings), the one reading of the stored settings, a scan of a named port, the self-test's
// verdict and a run of samples that the caller steps.
#include "Acquisition.h"
#include "SelfTest.h"
#include "TesterFixture.h"
#include "TesterProbe.h"

#include <cmath>
#include <vector>

namespace {

class Road : public TesterFixture {
protected:
    Road() {
        WriteSettings("[Setup]\nPort=LPT1\n");
        Tester.Start();
        Port.ClearTransfers();
    }
    std::string Bus() { return TakeBus(Port); }
};

// A program holding a number puts on the bus exactly what the window puts there for its text.
TEST_F(Road, TypedOperationsWriteWhatTheirTextBindingsWrite) {
    const struct {
        const char* Name;
        void (*Typed)(TTester&);
        void (*Text)(TTester&);
    } cases[] = {
        {"count 1000", [](TTester& t) { t.SetOutputCount(1000); },
         [](TTester& t) { t.SetOutputText("1000"); }},
        {"count 0", [](TTester& t) { t.SetOutputCount(0); },
         [](TTester& t) { t.SetOutputText("0"); }},
        {"volts -2.5 at 10 V", [](TTester& t) { t.SetOutputVolts(-2.5); },
         [](TTester& t) { t.SetOutputText("2560"); }},
        {"output range 4 V", [](TTester& t) { t.SetOutputRange(Range4V); },
         [](TTester& t) { t.SelectDacRange(Range4V); }},
        {"input B at 1 V", [](TTester& t) { t.SelectInputAndRange(InputB, Range1V); },
         [](TTester& t) {
             t.SelectSettings({InputB, Range1V, Range10V});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Tester.Reset();
        Port.ClearTransfers();
        c.Text(Tester);
        const std::string text = Bus();
        const std::uint8_t control = TTesterProbe(Tester).ControlByte();
        const std::uint16_t count = Tester.OutputCount();
        Tester.Reset();
        Port.ClearTransfers();
        c.Typed(Tester);
        EXPECT_EQ(Bus(), text);
        EXPECT_EQ(TTesterProbe(Tester).ControlByte(), control);
        EXPECT_EQ(Tester.OutputCount(), count);
        EXPECT_EQ(Port.State(0).ControlByte, control);
        EXPECT_EQ(Port.State(0).OutputCount, count);
    }
}

TEST_F(Road, VoltsOutsideTheOutputRangeWriteNothing) {
    Tester.SetOutputRange(Range1V);
    Port.ClearTransfers();
    EXPECT_EQ(Tester.SetOutputVolts(1.5), std::nullopt);
    EXPECT_EQ(Tester.SetOutputVolts(std::nan("")), std::nullopt);
    EXPECT_EQ(Bus(), "");
    // The nearest count of 0.5 V at the 1 V range, read back as the window would show it.
    const auto count = Tester.SetOutputVolts(0.5);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 1023);
    EXPECT_EQ(FormatVolts(Tester.OutputVoltsOf(Tester.OutputCount())), "0.5002");
    // Input and range the same as before: no write at all.
    Port.ClearTransfers();
    Tester.SelectInputAndRange(Tester.Input(), Tester.InputRange());
    EXPECT_EQ(Bus(), "");
}

// The window's Start and every program with module options read one file the same way.
TEST_F(Road, TheWindowAndTheModuleOptionsReadTheStoredSettingsAlike) {
    const struct {
        const char* Settings;
        int PortIndex;
        const char* Address;
        std::size_t Warnings;
    } cases[] = {
        {"", 0, "144", 0},
        {"[Setup]\nPort=LPT2\nAddress=200\n", 1, "200", 0},
        {"[Setup]\nPort=lpt2\nAddress=$10\n", 0, "16", 1},
        {"[Setup]\nPort=\nAddress=\n", 0, "144", 0},
        {"[Setup]\nPort=Lpt2\nAddress=300\n", 0, "44", 2},
        {"[Setup]\nAddress=-1\n", 0, "255", 1},
        {"[Setup]\nAddress=twelve\n", 0, "144", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Settings);
        WriteSettings(c.Settings);
        TTester window(Port, Folder + "/korvan12");
        const TStartResult started = window.Start();
        const TPortChoice choice =
            ResolvePortChoice(false, std::nullopt, std::nullopt, window.SettingsPath());
        EXPECT_EQ(started.PortIndex, c.PortIndex);
        EXPECT_EQ(started.AddressText, c.Address);
        EXPECT_EQ(static_cast<int>(platform::IndexOf(choice.Port)), started.PortIndex);
        EXPECT_EQ(FormatInteger(choice.Address), started.AddressText);
        EXPECT_EQ(choice.Warnings.size(), c.Warnings);
        // Given values replace the stored ones, and nothing stored is then reported.
        const TPortChoice given =
            ResolvePortChoice(false, platform::Lpt::Lpt2, std::uint8_t{8}, window.SettingsPath());
        EXPECT_EQ(given.Port, platform::Lpt::Lpt2);
        EXPECT_EQ(given.Address, 8);
        EXPECT_TRUE(given.Warnings.empty());
    }
}

TEST_F(Road, AScanOfTheOtherPortLeavesThePortInUse) {
    Port.AddModule(platform::Lpt::Lpt2, 36);
    WriteSettings("[Setup]\nPort=odd\n");
    Tester.ReadSettings();
    const std::vector<TCandidateReading> other = Tester.ScanPort(platform::Lpt::Lpt2);
    ASSERT_EQ(other.size(), 63u);
    for (const TCandidateReading& reading : other)
        EXPECT_EQ(reading.IdByte == ModuleIdByte, reading.Address == 36) << int(reading.Address);
    // The stored text itself is kept, to be stored again.
    EXPECT_EQ(Tester.PortName(), "odd");
    EXPECT_TRUE(Tester.CheckModule().Answers);
    EXPECT_EQ(Tester.Where(), "odd address 144");
    Tester.SetModuleAddress(36);
    EXPECT_EQ(Tester.CheckModule().IdByte, 255);
}

TEST_F(Road, TheSelfTestGivesEveryPointAndItsVerdict) {
    const TSelfTestVerdict passed = RunSelfTest(Tester);
    EXPECT_EQ(passed.Outcome, TSelfTestOutcome::Pass);
    EXPECT_EQ(passed.Reason, "");
    EXPECT_EQ(passed.Summary, "PASS: input B follows the output within 4.0 counts at every range");
    ASSERT_EQ(passed.Ranges.size(), 4u);
    for (const TSelfTestRange& range : passed.Ranges) {
        EXPECT_TRUE(range.Passed());
        EXPECT_EQ(range.Points.size(), 21u);
        EXPECT_LE(range.WorstCounts, 4.0);
    }
    // Left at the defaults after the sweep.
    EXPECT_EQ(Port.State(0).ControlByte, 0);
    EXPECT_EQ(Port.State(0).OutputCount, 2048);

    // Input B no longer follows the output: every range fails, the first one named.
    Port.SetInputB([](double, double) { return 0.0; });
    const TSelfTestVerdict failed = RunSelfTest(Tester);
    EXPECT_EQ(failed.Outcome, TSelfTestOutcome::Fail);
    EXPECT_EQ(failed.Reason, "10 V: input B does not follow the output: no loopback from the "
                             "output to input B (and 3 more)");
    EXPECT_EQ(failed.Summary, "FAIL: " + failed.Reason);

    Tester.SetModuleAddress(36);
    Port.ClearTransfers();
    const TSelfTestVerdict absent = RunSelfTest(Tester);
    EXPECT_EQ(absent.Outcome, TSelfTestOutcome::NoModule);
    EXPECT_TRUE(absent.Ranges.empty());
    EXPECT_EQ(absent.Reason, "no module answers at LPT1 address 36 (identification byte 255, not "
                             "244): every register reads 255, nothing drives the data lines");
    // Nothing was swept: only the three reads of one measurement.
    EXPECT_EQ(Bus(), "38->255, 37->255, 36->255");
}

// A run stepped by its caller: due times from the start, samples late but never drifting, a
// duration that ends it, a stop at any sample, and no sample before its time.
TEST_F(Road, ARunKeepsToItsScheduleWhateverTheCallerDoes) {
    const struct {
        const char* Name;
        TAcquisitionPlan Plan;
        std::vector<double> Steps; // the clock at each step, from 10 s
        std::vector<double> Taken; // the seconds of the samples taken
        bool Done;
    } cases[] = {
        {"three at 0.5 s", {3, std::nullopt, 0.5, {}, {}}, {0, 0.5, 1.0, 1.5}, {0, 0.5, 1.0}, true},
        {"early steps take nothing",
         {2, std::nullopt, 0.5, {}, {}},
         {0, 0.2, 0.4999, 0.5},
         {0, 0.5},
         true},
        {"late, no drift",
         {0, std::nullopt, 1.0, {}, {}},
         {0, 1.7, 2.0, 2.1},
         {0, 1.7, 2.0},
         false},
        {"duration", {0, 1.0, 0.4, {}, {}}, {0, 0.4, 0.8, 1.2}, {0, 0.4, 0.8}, true},
        {"duration on a sample's time", {0, 1.0, 0.5, {}, {}}, {0, 0.5, 1.0}, {0, 0.5}, true},
        {"back to back", {4, std::nullopt, 0.0, {}, {}}, {0, 0, 0, 0, 0}, {0, 0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TAcquisition run(Tester, c.Plan);
        EXPECT_EQ(run.NextDue(), std::nullopt);
        run.Start(10.0);
        std::vector<double> taken;
        for (const double step : c.Steps)
            if (const auto sample = run.Step(10.0 + step)) {
                taken.push_back(sample->Seconds);
                EXPECT_EQ(sample->Reading.IdByte, ModuleIdByte);
            }
        ASSERT_EQ(taken.size(), c.Taken.size());
        for (std::size_t i = 0; i < taken.size(); ++i)
            EXPECT_NEAR(taken[i], c.Taken[i], 1e-9);
        EXPECT_EQ(run.Done(), c.Done);
        EXPECT_EQ(run.Taken(), static_cast<long long>(taken.size()));
        EXPECT_EQ(run.Missing(), 0);
    }
}

TEST_F(Road, ARunSelectsItsInputOnceAndStopsAtAnySample) {
    TAcquisition run(Tester, {0, std::nullopt, 0.0, InputB, Range4V});
    run.Start(0.0);
    EXPECT_EQ(Bus(), "146<-3");
    ASSERT_TRUE(run.Step(0.0));
    EXPECT_EQ(Bus(), "146->244, 145->64, 144->0");
    run.Stop();
    EXPECT_TRUE(run.Done());
    EXPECT_EQ(run.NextDue(), std::nullopt);
    EXPECT_EQ(run.Step(1.0), std::nullopt);
    EXPECT_EQ(Bus(), "");

    // Samples where no module answers are counted.
    Tester.SetModuleAddress(36);
    TAcquisition absent(Tester, {2, std::nullopt, 0.0, {}, {}});
    absent.Start(0.0);
    EXPECT_TRUE(absent.MissingCheck().Answers);
    EXPECT_EQ(absent.MissingCheck().Problem, "");
    absent.Step(0.0);
    absent.Step(0.0);
    EXPECT_EQ(absent.Missing(), 2);
    // Its sentence names the byte the samples read, and reads nothing more.
    Port.ClearTransfers();
    const TModuleCheck missing = absent.MissingCheck();
    EXPECT_FALSE(missing.Answers);
    EXPECT_EQ(missing.IdByte, 255);
    EXPECT_EQ(missing.Problem,
              "no module answers at LPT1 address 36 (identification byte 255, not 244)");
    EXPECT_EQ(Bus(), "");

    // In a scan, the sentence names the module that did not answer, not the program's own.
    Tester.SetModuleAddress(144);
    TAcquisitionPlan plan{1, std::nullopt, 0.0, {}, {}};
    plan.Channels = {{144, InputA, Range10V}, {44, InputB, Range10V}};
    TAcquisition scan(Tester, plan);
    scan.Start(0.0);
    scan.TakeDue(0.0);
    EXPECT_EQ(scan.Missing(), 1);
    EXPECT_EQ(scan.MissingCheck().Problem,
              "no module answers at LPT1 address 44 (identification byte 255, not 244)");
}

// What every program says of a module that does not answer, and of a voltage the range cannot
// give, comes from the tester in one sentence each.
TEST_F(Road, AModuleCheckCarriesItsSentence) {
    const struct {
        const char* Name;
        std::uint8_t Address;
        std::optional<std::uint8_t> StuckAt; // the data lines held at one byte
        bool Answers;
        std::uint8_t IdByte;
        const char* Problem;
    } cases[] = {
        {"the module at 144", 144, std::nullopt, true, 244, ""},
        {"nothing at 148", 148, std::nullopt, false, 255,
         "no module answers at LPT1 address 148 (identification byte 255, not 244)"},
        {"lines stuck at 15", 144, 15, false, 15,
         "no module answers at LPT1 address 144 (identification byte 15, not 244)"},
        {"lines stuck at 0, at address 0", 0, 0, false, 0,
         "no module answers at LPT1 address 0 (identification byte 0, not 244)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Port.SetDataLinesStuck(platform::Lpt::Lpt1, c.StuckAt);
        Tester.SetModuleAddress(c.Address);
        Port.ClearTransfers();
        const TModuleCheck check = Tester.CheckModule();
        // One read of the control register, two above the address.
        EXPECT_EQ(Bus(), std::to_string(c.Address + 2) + "->" + std::to_string(c.IdByte));
        EXPECT_EQ(check.Answers, c.Answers);
        EXPECT_EQ(check.IdByte, c.IdByte);
        EXPECT_EQ(check.Problem, c.Problem);
        // A reading already made says the same, without a register access.
        const TModuleCheck ofReading = Tester.CheckOf(Tester.Measure());
        Port.ClearTransfers();
        EXPECT_EQ(ofReading.Answers, c.Answers);
        EXPECT_EQ(ofReading.Problem, c.Problem);
        EXPECT_EQ(Bus(), "");
    }
}

TEST(OutputCountOfVolts, GivesTheNearestCountOrRefusesWithTheRangesLimits) {
    const struct {
        double Volts;
        TRange Range;
        std::optional<std::uint16_t> Count;
        const char* Refusal;
    } cases[] = {
        {0.0, Range10V, 2048, ""},
        {-2.5, Range10V, 2560, ""},
        {9.9942, Range10V, 0, ""},
        {-9.9894, Range10V, 4095, ""},
        {0.5, Range1V, 1023, ""},
        {9.999, Range10V, std::nullopt,
         "9.9990 V is outside the 10 V output range, -9.9894 V to 9.9942 V"},
        {-10.0, Range10V, std::nullopt,
         "-10.0000 V is outside the 10 V output range, -9.9894 V to 9.9942 V"},
        {-4.0, Range4V, std::nullopt,
         "-4.0000 V is outside the 4 V output range, -3.9978 V to 3.9997 V"},
        {1.5, Range1V, std::nullopt,
         "1.5000 V is outside the 1 V output range, -0.9989 V to 0.9994 V"},
        {1.0, Range400mV, std::nullopt,
         "1.0000 V is outside the 0.4 V output range, -0.3998 V to 0.4000 V"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Volts);
        SCOPED_TRACE(RangeVoltsText[c.Range]);
        const TOutputCountOfVolts result = OutputCountOfVolts(c.Volts, c.Range);
        EXPECT_EQ(result.Count, c.Count);
        EXPECT_EQ(result.Refusal, c.Refusal);
    }
}

} // namespace
