#pragma once

// A run of samples of the module's input on a fixed schedule. It never waits on its own: the caller
// asks when the next sample is due and steps the run at that time, so one run serves a blocking
// command line, a server's event loop and a view's timer or thread alike.

#include "Tester.h"

#include <optional>

struct TAcquisitionPlan {
    // How many samples; 0: until stopped (or until Duration).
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
    // Takes the next sample when it is due by now, however late: samples keep to their schedule
    // from the start, so that lateness does not drift the run. Nothing when it is not due yet or
    // the run is over (a step at or past the duration ends it).
    std::optional<TSample> Step(double now);
    // Ends the run after the samples taken so far.
    void Stop();

    bool Done() const { return Over; }
    long long Taken() const { return Count; }
    // Samples whose identification byte was not the module's: nothing answered then.
    long long Missing() const { return Absent; }
    const TAcquisitionPlan& Plan() const { return Planned; }

private:
    TTester& Tester;
    TAcquisitionPlan Planned;
    double Origin = 0.0;
    double Due = 0.0; // seconds from the start
    long long Count = 0;
    long long Absent = 0;
    bool Started = false;
    bool Over = false;
};
