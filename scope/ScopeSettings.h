#pragma once

// The live view's own settings, kept per user (the user's configuration folder, never the bench's
// shared settings file): what it shows and how, not the module's. No Qt.

#include "Trigger.h"
#include "Vocabulary.h"

#include <cstddef>
#include <string>
#include <vector>

struct TScopeSettings {
    double Span = 10.0;      // seconds across the trace
    double Interval = 0.010; // seconds between samples; 0: as fast as the bus goes
    TInput Input = InputA;
    TRange Range = Range10V;
    TRange OutputRange = Range10V;
    std::size_t HistoryBound = 1000000;
    TTriggerSettings Trigger{0.0, TEdge::Rising, 0.0};
    // A tenth before the edge: a capture of the span then holds a whole period after it.
    double PreTrigger = 0.1;
    std::string Geometry; // the window's, as Qt saves it, in base 64
    // The room the controls beside and under the trace took (pixels), and what it was measured
    // with: the program's version, its style and its font. With the same at the next start, the
    // window keeps that room and makes the controls after the trace's first paint.
    int PanelWidth = 0;
    int ReadingsHeight = 0;
    std::string LayoutKey;
};

// The spans offered, 10 ms to an hour, and the intervals, the bus's fastest (0) to 10 s.
const std::vector<double>& ScopeSpans();
const std::vector<double>& ScopeIntervals();
// "10 ms", "2 s", "5 min", "1 h"; "fastest" for an interval of 0.
std::string DurationText(double seconds);

// "~/.config/korvan12-scope/korvan12-scope.ini" (by the XDG folders); empty without a home.
std::string ScopeSettingsPath();
// Values missing or out of their bounds read as the defaults.
TScopeSettings ReadScopeSettings(const std::string& path);
// Makes the folder (for its owner alone) and replaces the file; empty on success, else why not.
std::string WriteScopeSettings(const std::string& path, const TScopeSettings& settings);
