#include "Acquisition.h"

TAcquisition::TAcquisition(TTester& tester, TAcquisitionPlan plan)
    : Tester(tester), Planned(plan) {}

void TAcquisition::Start(double now) {
    if (Planned.Input || Planned.Range)
        Tester.SelectInputAndRange(Planned.Input.value_or(Tester.Input()),
                                   Planned.Range.value_or(Tester.InputRange()));
    Origin = now;
    Due = 0.0;
    Count = 0;
    Absent = 0;
    Started = true;
    Over = false;
}

std::optional<double> TAcquisition::NextDue() const {
    if (!Started || Over)
        return std::nullopt;
    return Origin + Due;
}

std::optional<TSample> TAcquisition::Step(double now) {
    if (!Started || Over)
        return std::nullopt;
    const double seconds = now - Origin;
    if (seconds + Slack < Due)
        return std::nullopt;
    if (Planned.Duration && seconds >= *Planned.Duration) {
        Over = true;
        return std::nullopt;
    }
    const TSample sample{seconds, Tester.Measure()};
    ++Count;
    if (sample.Reading.IdByte != ModuleIdByte)
        ++Absent;
    Due = static_cast<double>(Count) * Planned.Interval;
    if ((Planned.Samples > 0 && Count >= Planned.Samples) ||
        (Planned.Duration && Due >= *Planned.Duration))
        Over = true;
    return sample;
}

void TAcquisition::Stop() {
    Over = true;
}
