// Scans over several modules on the recorded simulated port: the control writes a scan makes and
// those it leaves out, the reads of each channel, the time each reading carries, settle waits,
// and the check of a list's modules before a run.
#include "Acquisition.h"
#include "BusTrace.h"
#include "SimulatedPort.h"
#include "TestFiles.h"
#include "TesterProbe.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using platform::SimulatedPort;

// 0.244 V: 100 input counts at the 10 V range, 1000 at the 1 V range.
constexpr double InputAVolts = 0.244;

class Scan : public testing::Test {
protected:
    Scan() {
        for (const int address : {144, 48, 0})
            Port.AddModule(SimulatedPort::Port::Lpt1, static_cast<std::uint8_t>(address));
        Port.SetInputA([](double) { return InputAVolts; });
        Tester.Choose({platform::Lpt::Lpt1, 144, {}});
        Tester.OpenPort();
        Port.ClearTransfers();
    }

    // The run's clock: the step's time, and a microsecond for every transfer made since, so that
    // a reading's time tells how far into the scan the bus was.
    double Clock() const {
        return Now + 1e-6 * static_cast<double>(Port.Transfers().size() - TransfersAtStep);
    }
    std::vector<TSample> TakeAt(TAcquisition& run, double seconds) {
        Now = seconds;
        TransfersAtStep = Port.Transfers().size();
        return run.TakeDue(seconds);
    }
    TAcquisition Run(TAcquisitionPlan plan) {
        return TAcquisition(Tester, std::move(plan), [this] { return Clock(); });
    }
    std::string Bus() { return TakeBus(Port); }

    static std::vector<TChannel> List(const char* text) {
        const TChannelList list = ParseChannelList(text, Range10V);
        EXPECT_EQ(list.Problem, "");
        return list.Channels;
    }

    TemporaryFolder Temporary;
    double Now = 0.0;
    std::size_t TransfersAtStep = 0;
    SimulatedPort Port{[this] { return Now; }};
    TTester Tester{Port, Temporary.Path + "/korvan12"};
};

TEST_F(Scan, OneScanOverThreeModulesPutsItsExactBytesOnTheBus) {
    Tester.HoldOutputRange(48, Range4V);
    TAcquisition run = Run({2, std::nullopt, 1.0, {}, {}, List("144A,48B:4,0A:1")});
    run.Start(5.0);
    EXPECT_EQ(Bus(), "");

    // The first access to each module writes its whole control byte: 144 input A at 10 V with
    // the 10 V output; 48 input B (1) at 4 V (2) with the 4 V output held for it (8); 0 input A
    // at 1 V (4). Nothing writes an output count.
    const std::vector<TSample> first = TakeAt(run, 5.0);
    EXPECT_EQ(Bus(), "146<-0, 146->244, 145->64, 144->100, "
                     "50<-11, 50->244, 49->64, 48->0, "
                     "2<-4, 2->244, 1->67, 0->232");
    ASSERT_EQ(first.size(), 3U);
    const struct {
        TChannel Channel;
        double Seconds; // a register write is 6 transfers, a reading's three reads 21
        std::uint16_t Count;
        double Volts;
    } expected[] = {
        {{144, InputA, Range10V}, 6e-6, 100, 0.244},
        {{48, InputB, Range4V}, 33e-6, 0, 0.0},
        {{0, InputA, Range1V}, 60e-6, 1000, 0.244},
    };
    for (std::size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(ChannelName(expected[i].Channel));
        EXPECT_EQ(first[i].Channel, expected[i].Channel);
        EXPECT_NEAR(first[i].Seconds, expected[i].Seconds, 1e-12);
        EXPECT_EQ(first[i].Reading.IdByte, ModuleIdByte);
        EXPECT_EQ(first[i].Reading.Count, expected[i].Count);
        EXPECT_NEAR(first[i].Reading.Volts, expected[i].Volts, 1e-9);
    }
    EXPECT_EQ(Port.State(1).ControlByte, 11);
    EXPECT_EQ(Port.State(1).OutputCount, 2048);
    ASSERT_EQ(run.NextDue(), 6.0);

    // The modules hold what was written: the next scan only reads, and its first reading takes
    // the step's own time.
    EXPECT_TRUE(TakeAt(run, 5.5).empty());
    const std::vector<TSample> second = TakeAt(run, 6.0);
    EXPECT_EQ(Bus(), "146->244, 145->64, 144->100, "
                     "50->244, 49->64, 48->0, "
                     "2->244, 1->67, 0->232");
    ASSERT_EQ(second.size(), 3U);
    EXPECT_NEAR(second[0].Seconds, 1.0, 1e-12);
    EXPECT_NEAR(second[1].Seconds, 1.0 + 21e-6, 1e-12);
    EXPECT_NEAR(second[2].Seconds, 1.0 + 42e-6, 1e-12);
    EXPECT_TRUE(run.Done());
    EXPECT_EQ(run.Taken(), 2);
    EXPECT_EQ(run.Readings(), 6);
    EXPECT_EQ(run.Missing(), 0);
}

// Channels of one module switch its multiplexer each time, and each reading is decoded at its own
// channel's range; the output range written is the one in force on the tester's own module.
TEST_F(Scan, ChannelsOfOneModuleWriteOnlyWhatTheyChange) {
    const struct {
        const char* Name;
        const char* List;
        std::string FirstScan;
        std::string SecondScan;
    } cases[] = {
        {"two inputs, two ranges", "144A,144B:4",
         "146<-0, 146->244, 145->64, 144->100, 146<-3, 146->244, 145->64, 144->0",
         "146<-0, 146->244, 145->64, 144->100, 146<-3, 146->244, 145->64, 144->0"},
        {"two inputs, one range", "144A:1,144B:1",
         "146<-4, 146->244, 145->67, 144->232, 146<-5, 146->244, 145->64, 144->0",
         "146<-4, 146->244, 145->67, 144->232, 146<-5, 146->244, 145->64, 144->0"},
        {"a range after the input's", "0B:1,0A:10,144B",
         "2<-5, 2->244, 1->64, 0->0, 2<-0, 2->244, 1->64, 0->100, "
         "146<-1, 146->244, 145->64, 144->0",
         "2<-5, 2->244, 1->64, 0->0, 2<-0, 2->244, 1->64, 0->100, 146->244, 145->64, 144->0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<TChannel> channels = List(c.List);
        Tester.Detach();
        Tester.OpenPort();
        TAcquisition run = Run({2, std::nullopt, 0.0, {}, {}, channels});
        run.Start(0.0);
        const std::vector<TSample> first = TakeAt(run, 0.0);
        EXPECT_EQ(Bus(), c.FirstScan);
        for (std::size_t i = 0; i < first.size(); ++i) {
            const double limit = InputLimitVolts(channels[i].Range);
            EXPECT_EQ(first[i].Channel, channels[i]);
            EXPECT_LE(std::abs(first[i].Reading.Volts), limit);
            if (channels[i].Input == InputA) {
                EXPECT_NEAR(first[i].Reading.Volts, InputAVolts, 1e-9);
            }
        }
        TakeAt(run, 0.0);
        EXPECT_EQ(Bus(), c.SecondScan);
    }
}

TEST_F(Scan, TheTestersOwnModuleKeepsItsOutputRangeAndTheTesterKnowsWhatTheScanWrote) {
    Tester.Attach({InputA, Range4V, Range4V});
    Tester.HoldOutputRange(144, Range1V); // its present output range wins
    Port.ClearTransfers();
    TAcquisition run = Run({1, std::nullopt, 0.0, {}, {}, List("144B:1")});
    run.Start(0.0);
    TakeAt(run, 0.0);
    EXPECT_EQ(Bus(), "146<-13, 146->244, 145->64, 144->0");
    EXPECT_EQ(TTesterProbe(Tester).ControlByte(), 13);
    EXPECT_EQ(Tester.Input(), InputB);
    EXPECT_EQ(Tester.InputRange(), Range1V);
    EXPECT_EQ(Tester.OutputRange(), Range4V);
    EXPECT_EQ(Tester.WrittenSettings(144), (TModuleSettings{InputB, Range1V, Range4V}));
    EXPECT_EQ(Tester.WrittenSettings(48), std::nullopt);
}

// The tester knows a module's control byte only from what it wrote since the port was opened.
TEST_F(Scan, AReopenedPortForgetsWhatWasWritten) {
    const std::vector<TChannel> channels = List("48A");
    const std::string whole = "50<-0, 50->244, 49->64, 48->100";
    const std::string reads = "50->244, 49->64, 48->100";
    const auto scan = [&] {
        TAcquisition run = Run({1, std::nullopt, 0.0, {}, {}, channels});
        run.Start(0.0);
        TakeAt(run, 0.0);
        return Bus();
    };
    EXPECT_EQ(scan(), whole);
    EXPECT_EQ(scan(), reads);
    Tester.Detach();
    Tester.OpenPort();
    EXPECT_EQ(scan(), whole);
    Tester.HoldOutputRange(48, Range400mV);
    EXPECT_EQ(scan(), "50<-24, 50->244, 49->64, 48->100");
    Tester.Detach();
    EXPECT_TRUE(Tester.OpenPortAlone());
    EXPECT_EQ(scan(), "50<-24, 50->244, 49->64, 48->100");
    EXPECT_TRUE(Tester.OpenPortAlone()); // the same port still held: nothing forgotten
    EXPECT_EQ(scan(), reads);
}

// One channel through a scan list is today's run of one channel, transfer for transfer.
TEST_F(Scan, ARunOfOneChannelPutsTodaysBytesOnTheBus) {
    const std::string today = "146->244, 145->64, 144->100, 146->244, 145->64, 144->100, "
                              "146->244, 145->64, 144->100";
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "listed" : "today's");
        Tester.Start();
        Port.ClearTransfers();
        TAcquisitionPlan plan{3, std::nullopt, 0.5, {}, {}};
        if (listed)
            plan.Channels = List("144A");
        TAcquisition run = Run(plan);
        run.Start(0.0);
        std::vector<double> seconds;
        for (const double step : {0.0, 0.5, 1.0})
            if (const auto sample = run.Step(step))
                seconds.push_back(sample->Seconds);
        EXPECT_EQ(Bus(), today);
        EXPECT_EQ(seconds, (std::vector<double>{0.0, 0.5, 1.0}));
        EXPECT_TRUE(run.Done());
    }
}

// A settle wait after a switch makes the switched channel due later; the run waits for nobody.
TEST_F(Scan, ASettleTimeMakesASwitchedChannelDueLater) {
    TAcquisitionPlan plan{2, std::nullopt, 1.0, {}, {}, List("144A,144B:4")};
    plan.Settle = 0.01;
    TAcquisition run = Run(plan);
    run.Start(0.0);
    const struct {
        double At;
        std::string Bus;
        std::vector<double> Taken;
        double NextDue;
    } steps[] = {
        {0.0, "146<-0", {}, 0.010006},
        {0.005, "", {}, 0.010006},
        {0.010006, "146->244, 145->64, 144->100, 146<-3", {0.010006}, 0.020033},
        {0.020033, "146->244, 145->64, 144->0", {0.020033}, 1.0},
        {1.0, "146<-0", {}, 1.010006},
        {1.5, "146->244, 145->64, 144->100, 146<-3", {1.5}, 1.510027},
        {1.6, "146->244, 145->64, 144->0", {1.6}, -1.0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.At);
        const std::vector<TSample> taken = TakeAt(run, step.At);
        EXPECT_EQ(Bus(), step.Bus);
        ASSERT_EQ(taken.size(), step.Taken.size());
        for (std::size_t i = 0; i < taken.size(); ++i)
            EXPECT_NEAR(taken[i].Seconds, step.Taken[i], 1e-12);
        if (step.NextDue < 0) {
            EXPECT_EQ(run.NextDue(), std::nullopt);
        } else {
            ASSERT_TRUE(run.NextDue());
            EXPECT_NEAR(*run.NextDue(), step.NextDue, 1e-12);
        }
    }
    EXPECT_EQ(run.Taken(), 2);
    EXPECT_EQ(run.Skipped(), 0);
}

// The grid, its skips and its gaps count scans.
TEST_F(Scan, ALateStepSkipsWholeScans) {
    TAcquisition run = Run({0, 1.0, 0.1, {}, {}, List("144A,48A")});
    run.Start(0.0);
    EXPECT_EQ(TakeAt(run, 0.0).size(), 2U);
    EXPECT_EQ(TakeAt(run, 0.35).size(), 2U); // the scan of 0.3; those of 0.1 and 0.2 skipped
    EXPECT_EQ(run.Skipped(), 2);
    EXPECT_EQ(run.Gaps(), 1);
    ASSERT_TRUE(run.NextDue());
    EXPECT_NEAR(*run.NextDue(), 0.4, 1e-12);
    EXPECT_TRUE(TakeAt(run, 1.2).empty()); // past the duration: the end, the rest skipped
    EXPECT_TRUE(run.Done());
    EXPECT_EQ(run.Taken(), 2);
    EXPECT_EQ(run.Readings(), 4);
    EXPECT_EQ(run.Skipped(), 2 + 6);
}

TEST_F(Scan, AListsModulesAreCheckedByOneReadEach) {
    const struct {
        const char* List;
        std::string Bus;
        std::string Problem;
    } cases[] = {
        {"144A,48B,144B,0A", "146->244, 50->244, 2->244", ""},
        {"144A,52A,48A,52B", "146->244, 54->255, 50->244",
         "no module answers at LPT1 address 52; nothing was taken from the list"},
        {"56A,144A,52B,200A", "58->255, 146->244, 54->255, 202->255",
         "no module answers at LPT1 addresses 56, 52 and 200; nothing was taken from the list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.List);
        EXPECT_EQ(Tester.CheckChannelModules(List(c.List)), c.Problem);
        EXPECT_EQ(Bus(), c.Bus);
    }
}

} // namespace
