#include "Trigger.h"

#include <algorithm>
#include <limits>

namespace {

double LevelOf(const TInputReading& reading) {
    if (!reading.Overrange)
        return reading.Volts;
    const double beyond = std::numeric_limits<double>::infinity();
    return reading.Positive ? beyond : -beyond;
}

} // namespace

bool TTriggerFinder::Feed(const TScopeSample& sample) {
    if (sample.GapBefore)
        Armed = false;
    const double volts = LevelOf(sample.Reading);
    const bool rising = Settings.Edge == TEdge::Rising;
    if (Armed && (rising ? volts >= Settings.Level : volts <= Settings.Level)) {
        Armed = false;
        return true;
    }
    if (rising ? volts <= Settings.Level - Settings.Hysteresis
               : volts >= Settings.Level + Settings.Hysteresis)
        Armed = true;
    return false;
}

TSingleShot::TSingleShot(TTriggerSettings settings, double span, double preTrigger)
    : Finder(settings), Span(span), PreTrigger(std::clamp(preTrigger, 0.0, 1.0)) {}

bool TSingleShot::Feed(const TScopeSample& sample) {
    if (Complete)
        return false;
    if (!Edge) {
        if (Finder.Feed(sample))
            Edge = sample.Seconds;
        else
            return false;
    }
    if (sample.Seconds >= To()) {
        Complete = true;
        return true;
    }
    return false;
}
