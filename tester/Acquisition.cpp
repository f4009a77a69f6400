#include "Acquisition.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Far beyond any run's slots, and small enough that a slot's number converts to and from double
// without a loss that would stop the grid from moving on.
constexpr double SlotLimit = 4e15;

} // namespace

TAcquisition::TAcquisition(TTester& tester, TAcquisitionPlan plan, Clock clock)
    : Tester(tester), Planned(std::move(plan)), Time(std::move(clock)) {}

void TAcquisition::Start(double now) {
    if (Planned.Channels.empty()) {
        if (Planned.Input || Planned.Range)
            Tester.SelectInputAndRange(Planned.Input.value_or(Tester.Input()),
                                       Planned.Range.value_or(Tester.InputRange()));
        Visited = {{Tester.ModuleAddress(), Tester.Input(), Tester.InputRange()}};
    } else {
        Visited = Planned.Channels;
    }
    Origin = now;
    Slot = 0;
    Position = 0;
    SettleDue.reset();
    Count = 0;
    ReadingCount = 0;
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
    if (SettleDue)
        return Origin + *SettleDue;
    return Origin + SlotTime(Slot);
}

std::optional<TSample> TAcquisition::Step(double now) {
    const std::vector<TSample>& taken = TakeDue(now);
    if (taken.empty())
        return std::nullopt;
    return taken.front();
}

const std::vector<TSample>& TAcquisition::TakeDue(double now) {
    std::vector<TSample>& taken = LastTaken;
    taken.clear();
    if (!Started || Over)
        return taken;
    const double seconds = now - Origin;
    if (Position == 0 && !SettleDue) {
        if (seconds + Slack < SlotTime(Slot))
            return taken;
        if (Planned.Duration && seconds >= *Planned.Duration) {
            // The slots before the end were due, but a scan started now would lie past it.
            long long missed = 0;
            if (Planned.Interval > 0.0) {
                const long long end = LatestSlotBy(*Planned.Duration);
                missed = end - Slot + (SlotTime(end) < *Planned.Duration ? 1 : 0);
            }
            if (Planned.Samples > 0)
                missed = std::min(missed, Planned.Samples - Count);
            Skip(missed);
            Over = true;
            return taken;
        }
        const long long latest = LatestSlotBy(seconds + Slack);
        Skip(latest - Slot);
        Slot = latest;
    } else if (SettleDue && seconds + Slack < *SettleDue) {
        return taken;
    }
    Visit(now, taken);
    if (Position < Visited.size())
        return taken;
    Position = 0;
    ++Count;
    ++Slot;
    if ((Planned.Samples > 0 && Count >= Planned.Samples) ||
        (Planned.Duration && SlotTime(Slot) >= *Planned.Duration))
        Over = true;
    return taken;
}

void TAcquisition::Visit(double now, std::vector<TSample>& taken) {
    // The step's own time until the bus has been used in it; after that the clock, if any.
    bool used = false;
    const auto clock = [&] { return (used && Time ? Time() : now) - Origin; };
    const bool single = Planned.Channels.empty();
    for (; Position < Visited.size(); ++Position) {
        const TChannel& channel = Visited[Position];
        if (!SettleDue && !single && Tester.SelectChannel(channel)) {
            used = true;
            if (Planned.Settle > 0.0) {
                SettleDue = clock() + Planned.Settle;
                return;
            }
        }
        if (SettleDue) {
            const double at = clock();
            if (at + Slack < *SettleDue)
                return;
            SettleDue.reset();
        }
        const double at = clock();
        const TInputReading reading = single ? Tester.Measure() : Tester.MeasureChannel(channel);
        used = true;
        taken.push_back({at, reading, channel});
        ++ReadingCount;
        if (!reading.FromModule()) {
            ++Absent;
            AbsentIdByte = reading.IdByte;
            AbsentAddress = single ? Tester.ModuleAddress() : channel.Address;
        }
    }
}

TModuleCheck TAcquisition::MissingCheck() const {
    return Tester.CheckOf({AbsentIdByte, 0, false, false, 0.0}, AbsentAddress);
}

void TAcquisition::Stop() {
    Over = true;
}
