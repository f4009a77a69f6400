#include "Measurements.h"

#include <algorithm>
#include <cmath>

TMeasurements Measure(const THistory& history, std::size_t begin, std::size_t end) {
    TMeasurements result;
    end = std::min(end, history.Size());
    if (begin >= end)
        return result;
    long double sum = 0.0L;
    long double squares = 0.0L;
    double low = 0.0;
    double high = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        const TScopeSample& sample = history.At(i);
        ++result.Samples;
        if (sample.GapBefore && i != begin)
            ++result.Gaps;
        if (sample.Reading.Overrange) {
            ++result.Overrange;
            continue;
        }
        const double volts = sample.Reading.Volts;
        if (result.Values == 0)
            low = high = volts;
        low = std::min(low, volts);
        high = std::max(high, volts);
        sum += volts;
        squares += static_cast<long double>(volts) * volts;
        ++result.Values;
    }
    if (result.Values == 0)
        return result;
    const auto values = static_cast<long double>(result.Values);
    result.Min = low;
    result.Max = high;
    result.Mean = static_cast<double>(sum / values);
    result.Rms = static_cast<double>(std::sqrt(squares / values));
    result.PeakToPeak = high - low;
    if (result.PeakToPeak <= 0.0 || result.Gaps > 0)
        return result;

    const double level = result.Mean;
    const double below = level - result.PeakToPeak / 4.0;
    bool armed = false;
    int crossings = 0;
    double first = 0.0;
    double last = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        const TScopeSample& sample = history.At(i);
        if (sample.Reading.Overrange) {
            if (!sample.Reading.Positive)
                armed = true;
            else if (armed) {
                armed = false;
                last = sample.Seconds;
                first = crossings++ == 0 ? last : first;
            }
            continue;
        }
        const double volts = sample.Reading.Volts;
        if (armed && volts >= level) {
            armed = false;
            double at = sample.Seconds;
            // Between the sample before, which lay below the level, and this one.
            if (i > begin && !history.At(i - 1).Reading.Overrange) {
                const TScopeSample& before = history.At(i - 1);
                const double rise = volts - before.Reading.Volts;
                if (rise > 0.0)
                    at = before.Seconds +
                         (level - before.Reading.Volts) / rise * (sample.Seconds - before.Seconds);
            }
            if (crossings++ == 0)
                first = at;
            last = at;
        } else if (volts <= below) {
            armed = true;
        }
    }
    if (crossings >= 1)
        result.FirstRise = first;
    if (crossings >= 2 && last > first)
        result.Frequency = (crossings - 1) / (last - first);
    return result;
}
