#pragma once

// A run of samples of the module's input on a fixed schedule. It never waits on its own: the caller
// asks when the next sample is due and steps the run at that time, so one run serves a blocking
// command line, a server's event loop and a view's timer or thread alike.
//
// The schedule is a grid from the start: slot k is due at k x Interval. A run that falls behind
// (the process stopped, the machine busy) takes one sample when it is stepped, for the latest slot
// due by then, and skips the slots it missed: a gap is the absence of their samples, and every
// program that reads a run sees the same gap, counted, rather than a burst of samples taken at
// once with the same time and value.

#include "Tester.h"

#include <optional>

struct TAcquisitionPlan {
    // How many samples taken; 0: until stopped (or until Duration). Skipped slots do not count:
    // a run that falls behind still takes this many, later.
    long long Samples = 1;
    // Seconds from the first sample past which no sample is taken; nothing: no limit.
    std::optional<double> Duration;
    // Seconds between the starts of two samples; 0: each as soon as the one before it.
    double Interval = 0.0;
    // The input and its range; nothing: as the tester has them.
    std::optional<TInput> Input;
    std::optional<TRange> Range;
};

struct TSample {
    double Seconds; // from the run's start, on the caller's clock, when the sample was taken
    TInputReading Reading;
};

class TAcquisition {
public:
    // A step this close before its due time takes the sample: a shorter wait could not move the
    // clock on.
    static constexpr double Slack = 1e-6;

    // The tester must have its port open for as long as the run is stepped.
    TAcquisition(TTester& tester, TAcquisitionPlan plan);

    // Selects the plan's input and range (one control write, none when the tester has them) and
    // makes now the run's time 0, when the first sample is due.
    void Start(double now);
    // The clock time the next sample is due; nothing once the run is over.
    std::optional<double> NextDue() const;
    // Takes a sample when one is due by now, however late, and only one: the slots due before the
    // latest one due by now are skipped, and the next sample is due at the slot after now, so that
    // lateness neither drifts the run nor is made up for. Nothing when it is not due yet or the run
    // is over. A step at or past the duration ends the run without a sample, whose time would lie
    // outside it: the slots before the duration that were not taken then count as skipped (as
    // many as the run still had to take).
    std::optional<TSample> Step(double now);
    // Ends the run after the samples taken so far; nothing after it was due.
    void Stop();

    bool Done() const { return Over; }
    long long Taken() const { return Count; }
    // Samples whose identification byte was not the module's: nothing answered then.
    long long Missing() const { return Absent; }
    // The check the last of them gives, with its sentence (TModuleCheck); one that answers while
    // none is missing. No register access.
    TModuleCheck MissingCheck() const;
    // Slots of the schedule that passed without their sample, and the runs of them (the times the
    // run fell behind).
    long long Skipped() const { return SkippedSlots; }
    long long Gaps() const { return GapCount; }
    const TAcquisitionPlan& Plan() const { return Planned; }

private:
    // Seconds from the start when slot is due.
    double SlotTime(long long slot) const;
    // The latest slot due by seconds from the start, from the next one on.
    long long LatestSlotBy(double seconds) const;
    void Skip(long long slots);

    TTester& Tester;
    TAcquisitionPlan Planned;
    double Origin = 0.0;
    long long Slot = 0; // the slot of the next sample
    long long Count = 0;
    long long Absent = 0;
    std::uint8_t AbsentIdByte = ModuleIdByte; // of the last sample without the module
    long long SkippedSlots = 0;
    long long GapCount = 0;
    bool Started = false;
    bool Over = false;
};
