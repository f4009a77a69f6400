#pragma once

// The samples the live view keeps: a bounded history, oldest first, from which a frame is drawn as
// one minimum and maximum per pixel column. Summaries of fixed blocks of samples (64, 4096, ...)
// are kept beside the samples, so that a column over a million samples costs a few hundred steps
// and a frame's cost follows the window's width, not the history's length. No Qt.

#include "Module.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

struct TScopeSample {
    double Seconds = 0.0; // on the view's clock, never going back
    TInputReading Reading{};
    // Taken later than its interval allows after the sample before it (or after a stop, a lost
    // port or a pause between runs): nothing was read in between, and no line joins the two.
    bool GapBefore = false;
};

// What a stretch of samples holds: the least and greatest voltage of the samples within the range,
// whether any were over the range at either end, whether a gap lies before any of them.
struct TSpan {
    std::size_t Samples = 0;
    std::size_t Values = 0; // samples within the range, of which Min and Max are taken
    double Min = std::numeric_limits<double>::infinity();
    double Max = -std::numeric_limits<double>::infinity();
    bool OverHigh = false;
    bool OverLow = false;
    bool Gap = false;

    void Add(const TScopeSample& sample);
    void Add(const TSpan& span);
    bool operator==(const TSpan&) const = default;
};

class THistory {
public:
    static constexpr std::size_t DefaultBound = 1000000;
    static constexpr std::size_t BlockShift = 6; // 64 samples, then 64 blocks, and so on

    // Keeps at most bound samples (at least one); the oldest falls off.
    explicit THistory(std::size_t bound = DefaultBound);

    void Add(const TScopeSample& sample);
    void Clear();

    std::size_t Size() const { return Kept; }
    std::size_t Bound() const { return Capacity; }
    bool Empty() const { return Kept == 0; }
    // Samples ever added, and of them those that fell off.
    long long Added() const { return Total; }
    long long Dropped() const { return Total - static_cast<long long>(Kept); }

    // The sample at index 0 (the oldest kept) to Size() - 1 (the newest).
    const TScopeSample& At(std::size_t index) const;
    const TScopeSample& Newest() const { return At(Kept - 1); }
    // The index of the first sample at or after seconds (Size() when none is).
    std::size_t FirstAtOrAfter(double seconds) const;

    // What the samples from begin up to end (indices, end excluded) hold.
    TSpan Span(std::size_t begin, std::size_t end) const;
    // The samples from..to (seconds, to excluded) in columns of equal width, left to right.
    std::vector<TSpan> Columns(double from, double to, std::size_t columns) const;

private:
    // Absolute numbers: sample n is the n-th ever added; block b of level L (1, 2, ...) holds
    // samples b * 64^L up to (b + 1) * 64^L.
    std::size_t Slot(long long sample) const {
        return static_cast<std::size_t>(sample % static_cast<long long>(Capacity));
    }
    void Summarise(long long added);

    std::size_t Capacity;
    std::vector<TScopeSample> Ring;
    // Per level, the summaries of its blocks, each level a ring of its own.
    std::vector<std::vector<TSpan>> Levels;
    std::size_t Kept = 0;
    long long Total = 0;
};
