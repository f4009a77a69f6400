#pragma once

// What a bench meter shows of a stretch of the input: least, greatest, mean, RMS (of the whole
// signal, its mean included), peak to peak, and the frequency of a periodic signal. No Qt.

#include "History.h"

#include <cstddef>
#include <optional>

struct TMeasurements {
    std::size_t Samples = 0;
    std::size_t Values = 0;    // within the range: the figures below are of these
    std::size_t Overrange = 0; // beyond it: counted, not measured
    std::size_t Gaps = 0;
    double Min = 0.0;
    double Max = 0.0;
    double Mean = 0.0;
    double Rms = 0.0;
    double PeakToPeak = 0.0;
    // From the rising crossings of the mean (with a hysteresis of a quarter of the peak to peak, so
    // that noise near the mean makes no crossing of its own unless it is half the signal), timed
    // between the two samples either side: whole periods from the first crossing to the last.
    // Nothing without two crossings, or when a gap lies between them.
    std::optional<double> Frequency;
    std::optional<double> FirstRise; // the first rising crossing's time, seconds
};

// Over the samples from begin up to end (indices, end excluded).
TMeasurements Measure(const THistory& history, std::size_t begin, std::size_t end);
