#include "Acquisition.h"

#include <algorithm>
#include <cmath>

namespace {

// Far beyond any run's slots, and small enough that a slot's number converts to and from double
// without a loss that would stop the grid from moving on.
constexpr double SlotLimit = 4e15;

} // namespace

TAcquisition::TAcquisition(TTester& tester, TAcquisitionPlan plan)
    : Tester(tester), Planned(plan) {}

void TAcquisition::Start(double now) {
    if (Planned.Input || Planned.Range)
        Tester.SelectInputAndRange(Planned.Input.value_or(Tester.Input()),
                                   Planned.Range.value_or(Tester.InputRange()));
    Origin = now;
    Slot = 0;
    Count = 0;
    Absent = 0;
    SkippedSlots = 0;
    GapCount = 0;
    Started = true;
    Over = false;
}

double TAcquisition::SlotTime(long long slot) const {
    return static_cast<double>(slot) * Planned.Interval;
}

long long TAcquisition::LatestSlotBy(double seconds) const {
    // Back to back, every sample is the next slot's: nothing can be missed.
    if (Planned.Interval <= 0.0)
        return Slot;
    const double quotient = std::floor(seconds / Planned.Interval);
    auto latest = static_cast<long long>(std::clamp(quotient, 0.0, SlotLimit));
    // The division rounds; the slot's own time, as NextDue gives it, decides.
    if (SlotTime(latest + 1) <= seconds)
        ++latest;
    else if (SlotTime(latest) > seconds)
        --latest;
    return std::max(latest, Slot);
}

void TAcquisition::Skip(long long slots) {
    if (slots <= 0)
        return;
    SkippedSlots += slots;
    ++GapCount;
}

std::optional<double> TAcquisition::NextDue() const {
    if (!Started || Over)
        return std::nullopt;
    return Origin + SlotTime(Slot);
}

std::optional<TSample> TAcquisition::Step(double now) {
    if (!Started || Over)
        return std::nullopt;
    const double seconds = now - Origin;
    if (seconds + Slack < SlotTime(Slot))
        return std::nullopt;
    if (Planned.Duration && seconds >= *Planned.Duration) {
        // The slots before the end were due, but a sample taken now would lie past it.
        long long missed = 0;
        if (Planned.Interval > 0.0) {
            const long long end = LatestSlotBy(*Planned.Duration);
            missed = end - Slot + (SlotTime(end) < *Planned.Duration ? 1 : 0);
        }
        if (Planned.Samples > 0)
            missed = std::min(missed, Planned.Samples - Count);
        Skip(missed);
        Over = true;
        return std::nullopt;
    }
    const long long latest = LatestSlotBy(seconds + Slack);
    Skip(latest - Slot);
    const TSample sample{seconds, Tester.Measure()};
    ++Count;
    if (!sample.Reading.FromModule()) {
        ++Absent;
        AbsentIdByte = sample.Reading.IdByte;
    }
    Slot = latest + 1;
    if ((Planned.Samples > 0 && Count >= Planned.Samples) ||
        (Planned.Duration && SlotTime(Slot) >= *Planned.Duration))
        Over = true;
    return sample;
}

TModuleCheck TAcquisition::MissingCheck() const {
    return Tester.CheckOf({AbsentIdByte, 0, false, false, 0.0});
}

void TAcquisition::Stop() {
    Over = true;
}
