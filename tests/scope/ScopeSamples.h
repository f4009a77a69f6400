#pragma once

// Samples for the live view's tables: a voltage (or an overrange at either end) at a time.

#include "History.h"

#include <cmath>
#include <limits>

inline TScopeSample At(double seconds, double volts, bool gap = false) {
    TScopeSample sample;
    sample.Seconds = seconds;
    sample.Reading = {ModuleIdByte,
                      static_cast<std::uint16_t>(std::lround(std::fabs(volts) * 1000)),
                      !std::signbit(volts), false, volts};
    sample.GapBefore = gap;
    return sample;
}

// Over the range on the side of volts' sign; the count is the converter's full scale.
inline TScopeSample Over(double seconds, double volts, bool gap = false) {
    TScopeSample sample = At(seconds, volts, gap);
    sample.Reading.Overrange = true;
    sample.Reading.Count = CountMax;
    return sample;
}

inline constexpr double Inf = std::numeric_limits<double>::infinity();
