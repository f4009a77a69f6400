// A run of samples stepped by its caller on the caller's clock: the schedule is a grid from the
// start, and a run that falls behind takes one sample for the latest slot due and skips the slots
// it missed, counted, with nothing made up for them.
#include "Acquisition.h"

#include "TesterFixture.h"

#include <cmath>
#include <optional>
#include <vector>

namespace {

constexpr double Start = 10.0;

class Acquisition : public TesterFixture {
protected:
    Acquisition() {
        WriteSettings("[Setup]\nPort=LPT1\n");
        Tester.Start();
        // Input A reads the clock: 1 V per second from the run's start, so that a sample's value
        // tells when the module was read.
        Port.SetInputA([](double seconds) { return seconds - Start; });
        Port.ClearTransfers();
    }

    // The clock at the step, and the run stepped there.
    std::optional<TSample> StepAt(TAcquisition& run, double seconds) {
        Seconds = Start + seconds;
        return run.Step(Seconds);
    }
};

TEST_F(Acquisition, ARunThatFallsBehindSkipsTheSlotsItMissed) {
    const struct {
        const char* Name;
        TAcquisitionPlan Plan;
        std::vector<double> Steps; // the clock at each step, from the start
        std::vector<double> Taken; // the seconds of the samples taken
        long long Skipped;
        long long Gaps;
        std::optional<double> NextDue; // from the start; nothing: the run is over
    } cases[] = {
        {"on time",
         {0, std::nullopt, 0.5, {}, {}},
         {0, 0.5, 1.0, 1.5},
         {0, 0.5, 1.0, 1.5},
         0,
         0,
         2.0},
        {"early steps take nothing",
         {0, std::nullopt, 0.5, {}, {}},
         {0, 0.2, 0.4999985},
         {0},
         0,
         0,
         0.5},
        // Late, but before the next slot: the schedule holds, nothing is missed.
        {"late by less than one interval",
         {0, std::nullopt, 0.5, {}, {}},
         {0, 0.8, 1.0, 1.9},
         {0, 0.8, 1.0, 1.9},
         0,
         0,
         2.0},
        {"late by several: one sample, the rest skipped",
         {0, std::nullopt, 0.5, {}, {}},
         {0, 2.2, 2.2, 2.5},
         {0, 2.2, 2.5},
         3,
         1,
         3.0},
        {"late onto a slot's own time",
         {0, std::nullopt, 0.5, {}, {}},
         {0, 1.5, 2.0},
         {0, 1.5, 2.0},
         2,
         1,
         2.5},
        {"within the slack before a later slot",
         {0, std::nullopt, 0.5, {}, {}},
         {0, 1.4999995},
         {0, 1.4999995},
         2,
         1,
         2.0},
        {"two stalls, two gaps",
         {0, std::nullopt, 1.0, {}, {}},
         {0, 3.5, 4.0, 9.25},
         {0, 3.5, 4.0, 9.25},
         2 + 4,
         2,
         10.0},
        // --samples counts samples taken: with skips the run still takes three, later.
        {"a count with skips",
         {3, std::nullopt, 0.5, {}, {}},
         {0, 1.2, 1.2, 1.5, 2.0},
         {0, 1.2, 1.5},
         1,
         1,
         std::nullopt},
        // A step at the duration's end takes nothing: a sample then would lie outside the run.
        // The slots before the end that were not taken are skipped.
        {"stalled across the duration's end",
         {0, 2.0, 0.5, {}, {}},
         {0, 0.5, 2.3},
         {0, 0.5},
         2,
         1,
         std::nullopt},
        {"stalled onto the duration's end",
         {0, 2.0, 0.5, {}, {}},
         {0, 2.0},
         {0},
         3,
         1,
         std::nullopt},
        {"late into the last slot before the end",
         {0, 2.0, 0.5, {}, {}},
         {0, 1.7, 1.9},
         {0, 1.7},
         2,
         1,
         std::nullopt},
        {"on time to the end",
         {0, 2.0, 0.5, {}, {}},
         {0, 0.5, 1.0, 1.5},
         {0, 0.5, 1.0, 1.5},
         0,
         0,
         std::nullopt},
        // The grid's own times decide, not a division that rounds: 4.3 / 0.1 falls just short
        // of 43, yet slot 43 is due at 4.3 s, at the end (not in the run) or just before it.
        {"a late step onto slot 43's time, which the division puts before it",
         {0, std::nullopt, 0.1, {}, {}},
         {0, 4.3 - TAcquisition::Slack},
         {0, 4.3 - TAcquisition::Slack},
         42,
         1,
         4.4},
        {"a duration on a slot's time", {0, 4.3, 0.1, {}, {}}, {0, 5.0}, {0}, 42, 1, std::nullopt},
        {"a duration a hair past a slot's time",
         {0, std::nextafter(4.3, 5.0), 0.1, {}, {}},
         {0, 5.0},
         {0},
         43,
         1,
         std::nullopt},
        // With both a count and a duration, no more are missed than the run had still to take.
        {"the end skips no more than the count left",
         {3, 10.0, 1.0, {}, {}},
         {0, 20.0},
         {0},
         2,
         1,
         std::nullopt},
        // Back to back, each sample is the next slot's however late: nothing to skip.
        {"back to back, late",
         {3, std::nullopt, 0.0, {}, {}},
         {0, 5.0, 5.0},
         {0, 5.0, 5.0},
         0,
         0,
         std::nullopt},
        {"back to back to the end",
         {0, 1.0, 0.0, {}, {}},
         {0, 0.25, 7.0},
         {0, 0.25},
         0,
         0,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TAcquisition run(Tester, c.Plan);
        Seconds = Start;
        run.Start(Seconds);
        std::vector<double> taken;
        for (const double step : c.Steps)
            if (const auto sample = StepAt(run, step)) {
                taken.push_back(sample->Seconds);
                // Read when it was taken: a value of the step's time, not a copy of an earlier one.
                EXPECT_EQ(sample->Reading.IdByte, ModuleIdByte);
                EXPECT_NEAR(sample->Reading.Volts, step, 0.005);
            }
        ASSERT_EQ(taken.size(), c.Taken.size());
        for (std::size_t i = 0; i < taken.size(); ++i)
            EXPECT_NEAR(taken[i], c.Taken[i], 1e-9);
        EXPECT_EQ(run.Taken(), static_cast<long long>(c.Taken.size()));
        EXPECT_EQ(run.Skipped(), c.Skipped);
        EXPECT_EQ(run.Gaps(), c.Gaps);
        EXPECT_EQ(run.Done(), !c.NextDue.has_value());
        if (c.NextDue) {
            ASSERT_TRUE(run.NextDue());
            EXPECT_NEAR(*run.NextDue() - Start, *c.NextDue, 1e-9);
        } else {
            EXPECT_EQ(run.NextDue(), std::nullopt);
        }
        // One measurement on the bus per sample taken: three register reads each, and nothing
        // read for a slot skipped.
        const std::string bus = TakeBus(Port);
        std::size_t reads = 0;
        for (std::size_t at = bus.find("146->244"); at != std::string::npos;
             at = bus.find("146->244", at + 1))
            ++reads;
        EXPECT_EQ(reads, taken.size()) << bus;
    }
}

// A run started again forgets what the last one skipped.
TEST_F(Acquisition, AStartBeginsTheCountsAfresh) {
    TAcquisition run(Tester, {0, std::nullopt, 1.0, {}, {}});
    Seconds = Start;
    run.Start(Seconds);
    ASSERT_TRUE(StepAt(run, 0));
    ASSERT_TRUE(StepAt(run, 5.5));
    EXPECT_EQ(run.Skipped(), 4);
    run.Start(Start + 6.0);
    EXPECT_EQ(run.Skipped(), 0);
    EXPECT_EQ(run.Gaps(), 0);
    EXPECT_EQ(run.Taken(), 0);
    EXPECT_NEAR(*run.NextDue(), Start + 6.0, 1e-9);
}

// The grid holds far from the start: a slot's own time decides, whatever the division rounds.
TEST_F(Acquisition, ALongRunKeepsToItsGrid) {
    TAcquisition run(Tester, {0, std::nullopt, 0.1, {}, {}});
    Seconds = Start;
    run.Start(Seconds);
    long long samples = 0;
    // Every slot stepped at its due time, as a caller that waits for NextDue does.
    for (int i = 0; i < 20000; ++i) {
        Seconds = *run.NextDue();
        samples += run.Step(Seconds) ? 1 : 0;
    }
    EXPECT_EQ(samples, 20000);
    EXPECT_EQ(run.Skipped(), 0);
    EXPECT_NEAR(*run.NextDue() - Start, 2000.0, 1e-6);
}

} // namespace
