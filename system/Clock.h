#pragma once

#include <csignal>
#include <functional>

namespace platform {

// How a program paces a run of samples: its clock, its wait and the flag a stop request sets.
// Programs get the steady clock, SleepSlice and the flag their signal handler sets; tests their
// own.
struct RunControl {
    std::function<double()> Clock;
    std::function<void(double seconds)> Sleep;
    const volatile std::sig_atomic_t* StopRequested = nullptr;

    bool Stopping() const { return StopRequested != nullptr && *StopRequested != 0; }
};

// Seconds on the monotonic clock, from an arbitrary start: what sampling intervals are measured
// on, so that a change of the wall clock neither stretches nor skips one.
double SteadySeconds();

// Waits for seconds, but at most a tenth of a second, and not at all once stop is set; a signal
// ends the wait early. A caller waits in a loop until its deadline, so a stop is seen within a
// tenth of a second however long the interval.
void SleepSlice(double seconds, const volatile std::sig_atomic_t& stop);

} // namespace platform
