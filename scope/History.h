#pragma once

// The samples the live view keeps: a bounded history, oldest first, from which a frame is drawn as
// one minimum and maximum per pixel column. Summaries of fixed blocks of samples (16, 256, ...)
// are kept beside the samples, so that a column over a million samples costs a few dozen steps
// and a frame's cost follows the window's width, not the history's length. No Qt.

#include "Vocabulary.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

struct TScopeSample {
    double Seconds = 0.0; // on the view's clock, never going back
    TInputReading Reading{};
    // Taken later than its interval allows after the sample before it (or after a stop, a lost
    // port or a pause between runs): nothing was read in between, and no line joins the two.
    bool GapBefore = false;
    // The channel it was read on and the input range it was read at, as the source knew them when
    // it took the sample: a run may change either, and a file or a picture names what each
    // reading was.
    std::uint8_t Address = 0;
    TInput Input = InputA;
    TRange Range = Range10V;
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
    // Blocks of 16 samples, then of 16 blocks, and so on: a column's ends take at most 15 units of
    // each level, and the summaries, 16 bytes each, add a sixteenth of a byte per sample and level.
    static constexpr std::size_t BlockShift = 4;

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
    // Grows with every change (a sample added, the history cleared): a view that drew it at one
    // revision need not draw it again at the same.
    long long Revision() const { return Changes; }

    // The sample at index 0 (the oldest kept) to Size() - 1 (the newest).
    const TScopeSample& At(std::size_t index) const;
    const TScopeSample& Newest() const { return At(Kept - 1); }
    // The index of the first sample at or after seconds (Size() when none is).
    std::size_t FirstAtOrAfter(double seconds) const;
    // The same, known to be at or after from, and likely near from + hint: a search that
    // gallops from there costs a few steps where the samples come evenly.
    std::size_t FirstAtOrAfter(double seconds, std::size_t from, std::size_t hint) const;

    // What the samples from begin up to end (indices, end excluded) hold.
    TSpan Span(std::size_t begin, std::size_t end) const;
    // The samples from..to (seconds, to excluded) in columns of equal width, left to right.
    std::vector<TSpan> Columns(double from, double to, std::size_t columns) const;

private:
    // Absolute numbers: sample n is the n-th ever added; block b of level L (1, 2, ...) holds
    // samples b * 16^L up to (b + 1) * 16^L.
    // The slot of the index-th kept sample, without a division.
    std::size_t SlotOf(std::size_t index) const {
        const std::size_t slot = Oldest + index;
        return slot >= Capacity ? slot - Capacity : slot;
    }
    void Summarise(long long added);
    // Starts the reads a column edge at this index will make.
    void Prefetch(std::size_t index) const;
    // Adds count samples from the index-th kept one.
    void AddSamples(TSpan& span, std::size_t index, std::size_t count) const;
    // Adds count summaries of a level (1: blocks of 16 samples, 2: of 256, ...) from the block
    // numbered first.
    void AddBlocks(TSpan& span, std::size_t level, long long first, long long count) const;

    // A block's summary, small so that a frame reads little memory: the extremes in single
    // precision, rounded outwards (a drawn column is never narrower than its samples); a block
    // without a value in the range holds +inf and -inf, so that it changes no extreme.
    struct TBlock {
        float Min;
        float Max;
        std::uint32_t Values;
        std::uint8_t Flags; // 1 over high, 2 over low, 4 a gap
    };
    static TBlock Compact(const TSpan& span);
    // Where a level's ring lies in Blocks, and its length less one (a power of two).
    struct TLevel {
        std::size_t Offset;
        std::size_t Mask;
    };
    const TBlock* Ring(std::size_t level) const { return Blocks.get() + Levels[level - 1].Offset; }

    std::size_t Capacity;
    std::vector<TScopeSample> Samples;
    // Every level's summaries in one allocation, each level a ring of its own, the coarsest
    // first: the small upper levels, which every column reads, lie together. Not filled at
    // start: a block is read only after it was written.
    std::unique_ptr<TBlock[]> Blocks;
    std::vector<TLevel> Levels; // Levels[L - 1] is level L
    std::size_t Kept = 0;
    std::size_t Oldest = 0; // the slot of the oldest kept sample
    long long Total = 0;
    long long Changes = 0;
};
