#include "History.h"

#include "ScopeSamples.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

TSpan Expect(std::size_t samples, std::size_t values, double min, double max, bool high = false,
             bool low = false, bool gap = false) {
    TSpan span;
    span.Samples = samples;
    span.Values = values;
    span.Min = min;
    span.Max = max;
    span.OverHigh = high;
    span.OverLow = low;
    span.Gap = gap;
    return span;
}

struct TColumnCase {
    std::string Name;
    std::vector<TScopeSample> Samples;
    double From;
    double To;
    std::vector<TSpan> Columns;
    std::size_t Bound = 100;
};

// Samples at 0, 1, 2, ... s, each reading its own time in volts, but for one dip at a time.
std::vector<TScopeSample> Ramp(int count, int dipAt = -1) {
    std::vector<TScopeSample> samples;
    for (int i = 0; i < count; ++i)
        samples.push_back(At(i, i == dipAt ? -100 : i));
    return samples;
}

// Known sequences and the exact columns they make: a column holds the samples from its left edge
// up to (not including) its right edge.
TEST(ScopeDecimation, KnownSequencesGiveExactColumnMinimaAndMaxima) {
    const std::vector<TColumnCase> cases = {
        {"two samples a column",
         {At(0, 0.5), At(1, -1), At(2, 2), At(3, 3), At(4, 4), At(5, -5)},
         0,
         6,
         {Expect(2, 2, -1, 0.5), Expect(2, 2, 2, 3), Expect(2, 2, -5, 4)}},
        {"over the range: marked at its end, not taken as a voltage",
         {At(0, 1), Over(1, 9), At(2, 2), Over(3, -9), Over(4, 9), Over(5, -9)},
         0,
         6,
         {Expect(2, 1, 1, 1, true), Expect(2, 1, 2, 2, false, true),
          Expect(2, 0, Inf, -Inf, true, true)}},
        {"a gap: the column after it says so, an empty column stays empty",
         {At(0, 1), At(1, 2), At(4, 3, true), At(5, 4)},
         0,
         6,
         {Expect(2, 2, 1, 2), Expect(0, 0, Inf, -Inf), Expect(2, 2, 3, 4, false, false, true)}},
        {"a window that starts and ends inside the samples",
         {At(0, 9), At(1, 1), At(2, 2), At(3, 3), At(4, -9)},
         1,
         4,
         {Expect(1, 1, 1, 1), Expect(1, 1, 2, 2), Expect(1, 1, 3, 3)}},
        {"more columns than samples",
         {At(0, 1), At(2, 2)},
         0,
         4,
         {Expect(1, 1, 1, 1), Expect(0, 0, Inf, -Inf), Expect(0, 0, Inf, -Inf),
          Expect(0, 0, Inf, -Inf), Expect(1, 1, 2, 2), Expect(0, 0, Inf, -Inf),
          Expect(0, 0, Inf, -Inf), Expect(0, 0, Inf, -Inf)}},
        {"samples, a block's summary, samples: one column",
         Ramp(64),
         13,
         37,
         {Expect(24, 24, 13, 36)},
         64},
        {"a history gone round its ring: a column over the ring's end and start, with a block "
         "summarised across them (the dip at 40 is the ring's first slot)",
         Ramp(50, 40),
         30,
         50,
         {Expect(20, 20, -100, 49)},
         20},
    };
    for (const TColumnCase& row : cases) {
        SCOPED_TRACE(row.Name);
        THistory history(row.Bound);
        for (const TScopeSample& sample : row.Samples)
            history.Add(sample);
        // The last case asks for eight columns over four seconds.
        const std::size_t columns = row.Columns.size();
        EXPECT_EQ(history.Columns(row.From, row.To, columns), row.Columns);
    }
}

// The block summaries against a plain walk over the samples: every stretch of a long, partly
// fallen-off history, starting and ending anywhere inside and across block edges. The summaries
// keep their extremes in single precision, rounded outwards: never inside the samples' own, and
// within a float's step of them.
TEST(ScopeDecimation, BlockSummariesAgreeWithEverySampleWalkedThrough) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> volts(-10.0, 10.0);
    std::uniform_int_distribution<int> kind(0, 99);
    constexpr std::size_t bound = 3 * 4096 + 77; // three third-level blocks and some
    THistory history(bound);
    for (int i = 0; i < 40000; ++i) {
        const int k = kind(random);
        const double t = i * 0.001;
        history.Add(k < 2 ? Over(t, k == 0 ? 1 : -1) : At(t, volts(random), k == 2));
    }
    ASSERT_EQ(history.Size(), bound);
    EXPECT_EQ(history.Dropped(), 40000 - static_cast<long long>(bound));
    std::uniform_int_distribution<std::size_t> index(0, bound);
    std::vector<std::pair<std::size_t, std::size_t>> stretches = {
        {0, bound}, {0, 1}, {bound - 1, bound}, {16, 4096 + 16}, {15, 8193}, {256, 512}};
    for (int i = 0; i < 300; ++i) {
        std::size_t a = index(random);
        std::size_t b = index(random);
        stretches.emplace_back(std::min(a, b), std::max(a, b));
    }
    for (const auto& [begin, end] : stretches) {
        TSpan walked;
        for (std::size_t i = begin; i < end; ++i)
            walked.Add(history.At(i));
        const TSpan summed = history.Span(begin, end);
        SCOPED_TRACE(std::to_string(begin) + ".." + std::to_string(end));
        ASSERT_EQ(summed.Samples, walked.Samples);
        ASSERT_EQ(summed.Values, walked.Values);
        ASSERT_EQ(summed.OverHigh, walked.OverHigh);
        ASSERT_EQ(summed.OverLow, walked.OverLow);
        ASSERT_EQ(summed.Gap, walked.Gap);
        ASSERT_LE(summed.Min, walked.Min);
        ASSERT_GE(summed.Max, walked.Max);
        if (walked.Values > 0) {
            ASSERT_NEAR(summed.Min, walked.Min, 2e-6);
            ASSERT_NEAR(summed.Max, walked.Max, 2e-6);
        }
    }
}

// Columns over samples that come unevenly (bursts, pauses, several at one time) against each
// column's samples walked through: the search for a column's edge may guess from the column
// before, never miss a sample or take one twice.
TEST(ScopeDecimation, ColumnsOverUnevenTimesHoldEverySampleOnce) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pause(0, 99);
    std::uniform_real_distribution<double> volts(-5.0, 5.0);
    THistory history(50000);
    double t = 0.0;
    for (int i = 0; i < 60000; ++i) {
        const int p = pause(random);
        t += p < 10 ? 0.0 : p < 95 ? 1e-4 : p < 99 ? 3e-3 : 0.05;
        history.Add(At(t, volts(random)));
    }
    for (const std::size_t count :
         {std::size_t{1}, std::size_t{7}, std::size_t{333}, std::size_t{5000}}) {
        SCOPED_TRACE(count);
        const double from = history.At(0).Seconds + 0.01;
        const double to = history.Newest().Seconds - 0.01;
        const std::vector<TSpan> columns = history.Columns(from, to, count);
        const double width = (to - from) / static_cast<double>(count);
        std::size_t total = 0;
        for (std::size_t c = 0; c < count; ++c) {
            const double left = from + width * static_cast<double>(c);
            const double right = c + 1 == count ? to : from + width * static_cast<double>(c + 1);
            TSpan walked;
            for (std::size_t i = 0; i < history.Size(); ++i)
                if (history.At(i).Seconds >= left && history.At(i).Seconds < right)
                    walked.Add(history.At(i));
            ASSERT_EQ(columns[c].Samples, walked.Samples) << c;
            ASSERT_LE(columns[c].Min, walked.Min);
            ASSERT_GE(columns[c].Max, walked.Max);
            total += columns[c].Samples;
            if (count > 500 && c > 20)
                break; // the walk is slow; the first columns of a fine frame suffice
        }
        if (count <= 500) {
            EXPECT_EQ(total, history.FirstAtOrAfter(to) - history.FirstAtOrAfter(from));
        }
    }
}

TEST(ScopeHistory, KeepsItsBoundAndTheNewestSamples) {
    THistory history(100);
    for (int i = 0; i < 250; ++i)
        history.Add(At(i, i));
    EXPECT_EQ(history.Size(), 100u);
    EXPECT_EQ(history.Added(), 250);
    EXPECT_EQ(history.Dropped(), 150);
    EXPECT_EQ(history.At(0).Seconds, 150);
    EXPECT_EQ(history.Newest().Seconds, 249);
    EXPECT_EQ(history.FirstAtOrAfter(0), 0u);
    EXPECT_EQ(history.FirstAtOrAfter(200.5), 51u);
    EXPECT_EQ(history.FirstAtOrAfter(1000), 100u);
    // What fell off is in no summary: the whole history's least value is the oldest kept.
    EXPECT_EQ(history.Span(0, history.Size()).Min, 150);
    history.Clear();
    EXPECT_TRUE(history.Empty());
    history.Add(At(0, -3));
    EXPECT_EQ(history.Span(0, 1), Expect(1, 1, -3, -3));
}

// The default bound holds a million samples however long the run: memory does not grow with it.
TEST(ScopeHistory, DefaultBoundIsAMillionSamples) {
    THistory history;
    EXPECT_EQ(history.Bound(), 1000000u);
    for (int i = 0; i < 1200000; ++i)
        history.Add(At(i * 1e-5, 0.0));
    EXPECT_EQ(history.Size(), 1000000u);
    EXPECT_EQ(history.Dropped(), 200000);
}

} // namespace
