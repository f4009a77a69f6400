#pragma once

// The single-shot trigger: the first edge through a level after the trigger is armed, with a
// hysteresis so that noise riding on the level does not trigger on every wiggle, and the capture
// around it (a share of the span before the edge, the rest after). Pure: fed sample by sample.

#include "History.h"

#include <optional>

enum class TEdge { Rising, Falling };

struct TTriggerSettings {
    double Level = 0.0; // volts
    TEdge Edge = TEdge::Rising;
    // Volts the input must first lie beyond the level on the side it comes from: a rising edge is
    // armed at or below Level - Hysteresis and fires at the first sample at or above Level.
    double Hysteresis = 0.0;
};

class TTriggerFinder {
public:
    explicit TTriggerFinder(TTriggerSettings settings) : Settings(settings) {}

    // True when this sample is the edge. A sample over the range counts as beyond either limit on
    // its side; a gap before a sample disarms, since what happened in it was not seen.
    bool Feed(const TScopeSample& sample);
    void Rearm() { Armed = false; }
    const TTriggerSettings& Current() const { return Settings; }

private:
    TTriggerSettings Settings;
    bool Armed = false;
};

// One capture: armed, it waits for the edge, then for the span's rest after it.
class TSingleShot {
public:
    // span: seconds the capture covers; preTrigger: its share before the edge, 0 to 1.
    TSingleShot(TTriggerSettings settings, double span, double preTrigger);

    // Takes the next sample. Returns true once, with the sample that completes the capture: the
    // first whose time reaches the edge's time plus the span after it.
    bool Feed(const TScopeSample& sample);

    bool Triggered() const { return Edge.has_value(); }
    std::optional<double> EdgeTime() const { return Edge; }
    // The capture's seconds: from a share of the span before the edge to the rest after it.
    double From() const { return Edge.value_or(0.0) - Span * PreTrigger; }
    double To() const { return Edge.value_or(0.0) + Span * (1.0 - PreTrigger); }
    double SpanSeconds() const { return Span; }
    double PreTriggerShare() const { return PreTrigger; }

private:
    TTriggerFinder Finder;
    double Span;
    double PreTrigger;
    std::optional<double> Edge;
    bool Complete = false;
};
