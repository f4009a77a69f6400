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
//
// A run of a scan list steps scans on that grid: slot k is the start of scan k, and a scan visits
// its channels in order, each with the control write it needs (TTester::SelectChannel) and then
// the reads of a poll. Every reading carries the time it was taken on the caller's clock, so the
// skew between the channels of a scan is recorded, not assumed. A settle time after a switch of
// input or range makes that channel's reading due later, mid-scan; the run does not wait for it
// either, but says when it is due.

#include "Tester.h"

#include <functional>
#include <optional>
#include <vector>

struct TAcquisitionPlan {
    // How many samples (scans, for a scan list) taken; 0: until stopped (or until Duration).
    // Skipped slots do not count: a run that falls behind still takes this many, later.
    long long Samples = 1;
    // Seconds from the first sample past which no sample or scan is started; nothing: no limit.
    std::optional<double> Duration;
    // Seconds between the starts of two samples or scans; 0: each as soon as the one before it.
    double Interval = 0.0;
    // The input and its range of a run without a scan list; nothing: as the tester has them.
    std::optional<TInput> Input;
    std::optional<TRange> Range;
    // The scan list, visited in order each scan; empty: the tester's own module alone, as above.
    std::vector<TChannel> Channels = {};
    // Seconds after a channel's switch of input or range before its reading; 0: at once.
    double Settle = 0.0;
};

struct TSample {
    double Seconds; // from the run's start, on the caller's clock, when the sample was taken
    TInputReading Reading;
    // Where and at which range it was read.
    TChannel Channel = {};
};

class TAcquisition {
public:
    // A step this close before its due time takes the sample: a shorter wait could not move the
    // clock on.
    static constexpr double Slack = 1e-6;

    using Clock = std::function<double()>;

    // The tester must have its port open for as long as the run is stepped. The clock, the one the
    // caller steps the run by, times the readings after the first of a step (which takes the
    // step's own time); without one, every reading of a step carries the step's time.
    TAcquisition(TTester& tester, TAcquisitionPlan plan, Clock clock = {});

    // Without a scan list, selects the plan's input and range (one control write, none when the
    // tester has them); with one, writes nothing yet. Makes now the run's time 0, when the first
    // sample or scan is due.
    void Start(double now);
    // The clock time the next reading is due: the next scan's start, or within a scan the end of
    // a settle wait; nothing once the run is over.
    std::optional<double> NextDue() const;
    // Takes every reading due by now: a scan's, whole, when its slot is due (the slots missed
    // before the latest one due are skipped, as Step skips them), up to a channel whose settle
    // time has not passed yet, and the rest of a scan whose wait is over. Nothing when nothing is
    // due. A scan once started is finished, also past the duration. The readings stay in the
    // run's own buffer until the next step, so that a run at the bus's speed allocates nothing.
    const std::vector<TSample>& TakeDue(double now);
    // Takes a sample when one is due by now, however late, and only one: the slots due before the
    // latest one due by now are skipped, and the next sample is due at the slot after now, so that
    // lateness neither drifts the run nor is made up for. Nothing when it is not due yet or the run
    // is over. A step at or past the duration ends the run without a sample, whose time would lie
    // outside it: the slots before the duration that were not taken then count as skipped (as
    // many as the run still had to take).
    // For a run of one channel: TakeDue's one reading.
    std::optional<TSample> Step(double now);
    // Ends the run after the samples taken so far; nothing after it was due.
    void Stop();

    bool Done() const { return Over; }
    // Samples, or whole scans, taken.
    long long Taken() const { return Count; }
    // Readings taken: a scan's channels each.
    long long Readings() const { return ReadingCount; }
    // Readings whose identification byte was not the module's: nothing answered then.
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

    // The readings of the scan in progress, from Position on, until one waits to settle.
    void Visit(double now, std::vector<TSample>& taken);

    TTester& Tester;
    TAcquisitionPlan Planned;
    Clock Time;
    std::vector<TSample> LastTaken; // what the last step took
    std::vector<TChannel> Visited;  // the plan's list, or the tester's own channel
    double Origin = 0.0;
    long long Slot = 0;       // the slot of the next sample, or of the scan in progress
    std::size_t Position = 0; // the next channel of the scan in progress; 0: none in progress
    std::optional<double> SettleDue; // from the start: when the switched channel may be read
    long long Count = 0;
    long long ReadingCount = 0;
    long long Absent = 0;
    std::uint8_t AbsentIdByte = ModuleIdByte;          // of the last sample without the module
    std::uint8_t AbsentAddress = DefaultModuleAddress; // where that sample was read
    long long SkippedSlots = 0;
    long long GapCount = 0;
    bool Started = false;
    bool Over = false;
};
