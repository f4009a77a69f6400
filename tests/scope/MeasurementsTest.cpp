#include "Measurements.h"

#include "ScopeSamples.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <string>

namespace {

// The waveform as the module reads it: volts rounded to the input's counts at the 10 V range.
double Quantised(double volts) {
    const double count = InputCountVolts(Range10V);
    return std::round(volts / count) * count;
}

struct TSineCase {
    std::string Name;
    double Amplitude;
    double Offset;
    double Hertz;
    double SampleSeconds;
    double Seconds;
    double Noise; // volts, uniform either way
};

// The figures of a sine within stated tolerances: RMS and peak to peak within what the counts and
// the sampling allow (0.5 %), the frequency within 0.1 %, also with noise and an offset.
TEST(ScopeMeasurements, SineRmsPeakToPeakAndFrequency) {
    const TSineCase cases[] = {
        {"the simulated input A: 2.5 V, 8 s period, 10 ms samples", 2.5, 0.0, 0.125, 0.01, 24.0,
         0.0},
        {"50 Hz at 1 kHz sampling, offset 1 V", 3.0, 1.0, 50.0, 0.001, 1.0, 0.0},
        {"noisy: 0.2 V of noise on 1 V at 7 Hz", 1.0, 0.0, 7.0, 0.0005, 2.0, 0.2},
    };
    for (const TSineCase& row : cases) {
        SCOPED_TRACE(row.Name);
        std::mt19937 random(3);
        std::uniform_real_distribution<double> noise(-row.Noise, row.Noise);
        THistory history(1000000);
        const auto count = static_cast<int>(std::llround(row.Seconds / row.SampleSeconds));
        for (int i = 0; i < count; ++i) {
            const double t = i * row.SampleSeconds;
            history.Add(
                At(t, Quantised(row.Offset +
                                row.Amplitude * std::sin(2 * std::numbers::pi * row.Hertz * t) +
                                (row.Noise > 0 ? noise(random) : 0.0))));
        }
        const TMeasurements m = Measure(history, 0, history.Size());
        EXPECT_EQ(m.Samples, static_cast<std::size_t>(count));
        const double rms = std::sqrt(row.Offset * row.Offset + row.Amplitude * row.Amplitude / 2 +
                                     row.Noise * row.Noise / 3);
        EXPECT_NEAR(m.Rms, rms, rms * 0.005);
        EXPECT_NEAR(m.Mean, row.Offset, 0.01 + row.Noise / 20);
        EXPECT_NEAR(m.PeakToPeak, 2 * (row.Amplitude + row.Noise),
                    2 * row.Amplitude * 0.005 + 2 * row.Noise);
        ASSERT_TRUE(m.Frequency.has_value());
        EXPECT_NEAR(*m.Frequency, row.Hertz, row.Hertz * 0.001);
    }
}

// A step from 0 V to 1 V: exact figures, and no frequency in a signal that does not repeat.
TEST(ScopeMeasurements, StepHasExactFiguresAndNoFrequency) {
    THistory history(1000);
    for (int i = 0; i < 200; ++i)
        history.Add(At(i * 0.001, i < 100 ? 0.0 : 1.0));
    const TMeasurements m = Measure(history, 0, history.Size());
    EXPECT_EQ(m.Min, 0.0);
    EXPECT_EQ(m.Max, 1.0);
    EXPECT_EQ(m.PeakToPeak, 1.0);
    EXPECT_DOUBLE_EQ(m.Mean, 0.5);
    EXPECT_DOUBLE_EQ(m.Rms, std::sqrt(0.5));
    EXPECT_FALSE(m.Frequency.has_value());
    ASSERT_TRUE(m.FirstRise.has_value());
    EXPECT_NEAR(*m.FirstRise, 0.0995, 1e-9); // half way between the samples either side
    // Between cursors on the step's top only: flat.
    const TMeasurements top = Measure(history, 150, 200);
    EXPECT_EQ(top.Samples, 50u);
    EXPECT_EQ(top.Min, 1.0);
    EXPECT_EQ(top.PeakToPeak, 0.0);
}

// Over the range: counted and left out of every figure; a gap: no frequency across it.
TEST(ScopeMeasurements, OverrangeIsCountedNotMeasuredAndGapsStopTheFrequency) {
    THistory history(1000);
    for (int i = 0; i < 400; ++i) {
        const double t = i * 0.01;
        const double volts = std::sin(2 * std::numbers::pi * t);
        history.Add(volts > 0.9 ? Over(t, 1) : At(t, volts, i == 250));
    }
    const TMeasurements m = Measure(history, 0, history.Size());
    EXPECT_GT(m.Overrange, 0u);
    EXPECT_EQ(m.Values + m.Overrange, 400u);
    EXPECT_LE(m.Max, 0.9);
    EXPECT_EQ(m.Gaps, 1u);
    EXPECT_FALSE(m.Frequency.has_value());
    const TMeasurements before = Measure(history, 0, 250);
    ASSERT_TRUE(before.Frequency.has_value());
    EXPECT_NEAR(*before.Frequency, 1.0, 0.01);
    EXPECT_TRUE(Measure(history, 10, 10).Samples == 0);
}

} // namespace
