#include "History.h"

#include "LargePages.h"

#include <algorithm>
#include <bit>
#include <cmath>

void TSpan::Add(const TScopeSample& sample) {
    ++Samples;
    Gap = Gap || sample.GapBefore;
    const TInputReading& reading = sample.Reading;
    if (reading.Overrange) {
        // Over the range the count says nothing; only the side does.
        (reading.Positive ? OverHigh : OverLow) = true;
        return;
    }
    ++Values;
    Min = std::min(Min, reading.Volts);
    Max = std::max(Max, reading.Volts);
}

void TSpan::Add(const TSpan& span) {
    Samples += span.Samples;
    Values += span.Values;
    Min = std::min(Min, span.Min);
    Max = std::max(Max, span.Max);
    OverHigh = OverHigh || span.OverHigh;
    OverLow = OverLow || span.OverLow;
    Gap = Gap || span.Gap;
}

THistory::TBlock THistory::Compact(const TSpan& span) {
    TBlock block{};
    block.Values = static_cast<std::uint32_t>(span.Values);
    block.Flags = static_cast<std::uint8_t>((span.OverHigh ? 1 : 0) | (span.OverLow ? 2 : 0) |
                                            (span.Gap ? 4 : 0));
    if (span.Values == 0) {
        block.Min = std::numeric_limits<float>::infinity();
        block.Max = -std::numeric_limits<float>::infinity();
        return block;
    }
    block.Min = static_cast<float>(span.Min);
    if (static_cast<double>(block.Min) > span.Min)
        block.Min = std::nextafter(block.Min, -std::numeric_limits<float>::infinity());
    block.Max = static_cast<float>(span.Max);
    if (static_cast<double>(block.Max) < span.Max)
        block.Max = std::nextafter(block.Max, std::numeric_limits<float>::infinity());
    return block;
}

THistory::THistory(std::size_t bound) : Capacity(std::max<std::size_t>(bound, 1)) {
    // Reserved, not filled: the system gives the pages as the samples come, so a view with a
    // bound of millions starts at once.
    Samples.reserve(Capacity);
    // Large pages for a long history, but not for its first two megabytes (65536 samples): the
    // first sample then costs a small page, not a large one zeroed, before the window's first
    // frame.
    constexpr std::size_t SmallPagesFirst = std::size_t{2} << 20;
    if (Capacity * sizeof(TScopeSample) > SmallPagesFirst)
        platform::AdviseLargePages(reinterpret_cast<char*>(Samples.data()) + SmallPagesFirst,
                                   Capacity * sizeof(TScopeSample) - SmallPagesFirst);
    // A level's blocks are summarised from the level below while all of it is still kept, so a
    // level's block can be no longer than the history. A level's ring holds every block that can
    // still be kept in part (the bound's worth and one at each end), rounded up to a power of
    // two: a block's slot is then its number masked, not divided.
    std::vector<std::size_t> lengths;
    for (std::size_t size = std::size_t{1} << BlockShift; size <= Capacity; size <<= BlockShift)
        lengths.push_back(std::bit_ceil(Capacity / size + 2));
    Levels.resize(lengths.size());
    std::size_t offset = 0;
    for (std::size_t level = lengths.size(); level-- > 0;) {
        Levels[level] = {offset, lengths[level] - 1};
        offset += lengths[level];
    }
    Blocks = std::make_unique_for_overwrite<TBlock[]>(offset);
    platform::AdviseLargePages(Blocks.get(), offset * sizeof(TBlock));
}

void THistory::Clear() {
    ++Changes;
    Kept = 0;
    Total = 0;
    Oldest = 0;
}

const TScopeSample& THistory::At(std::size_t index) const {
    return Samples[SlotOf(index)];
}

void THistory::Add(const TScopeSample& sample) {
    const std::size_t slot = SlotOf(Kept == Capacity ? 0 : Kept);
    if (slot == Samples.size())
        Samples.push_back(sample);
    else
        Samples[slot] = sample;
    ++Total;
    ++Changes;
    if (Kept == Capacity)
        Oldest = Oldest + 1 == Capacity ? 0 : Oldest + 1;
    else
        ++Kept;
    Summarise(Total);
}

void THistory::Summarise(long long added) {
    for (std::size_t level = 1; level <= Levels.size(); ++level) {
        const auto shift = static_cast<unsigned>(BlockShift * level);
        if ((added & ((1LL << shift) - 1)) != 0)
            return;
        const long long block = (added >> shift) - 1;
        TSpan span;
        if (level == 1)
            AddSamples(span,
                       static_cast<std::size_t>((block << BlockShift) -
                                                (Total - static_cast<long long>(Kept))),
                       std::size_t{1} << BlockShift);
        else
            AddBlocks(span, level - 1, block << BlockShift, 1LL << BlockShift);
        const TLevel& ring = Levels[level - 1];
        Blocks[ring.Offset + (static_cast<std::size_t>(block) & ring.Mask)] = Compact(span);
    }
}

std::size_t THistory::FirstAtOrAfter(double seconds) const {
    std::size_t low = 0;
    std::size_t high = Kept;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (At(middle).Seconds < seconds)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

std::size_t THistory::FirstAtOrAfter(double seconds, std::size_t from, std::size_t hint) const {
    if (from >= Kept || At(from).Seconds >= seconds)
        return std::min(from, Kept);
    // At(low) lies before seconds and At(high) (or the end) does not. Start at the guess and
    // gallop from it the way the answer lies: evenly spaced samples take two or three looks, each
    // a read far into the history.
    std::size_t low = from;
    std::size_t high = Kept;
    const std::size_t guess = std::min(from + std::max<std::size_t>(hint, 1), Kept);
    if (guess < Kept && At(guess).Seconds < seconds) {
        low = guess;
        for (std::size_t step = 1; low + step < Kept; step *= 2) {
            if (At(low + step).Seconds >= seconds) {
                high = low + step;
                break;
            }
            low += step;
        }
    } else {
        high = guess;
        for (std::size_t step = 1; high - step > low; step *= 2) {
            if (At(high - step).Seconds < seconds) {
                low = high - step;
                break;
            }
            high -= step;
        }
    }
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        if (At(middle).Seconds < seconds)
            low = middle;
        else
            high = middle;
    }
    return high;
}

void THistory::Prefetch(std::size_t index) const {
    __builtin_prefetch(&Samples[SlotOf(index)]);
    const long long at = Total - static_cast<long long>(Kept) + static_cast<long long>(index);
    for (std::size_t level = 1; level <= Levels.size(); ++level) {
        const TLevel& ring = Levels[level - 1];
        const auto block = static_cast<std::size_t>(at >> (BlockShift * level));
        __builtin_prefetch(&Blocks[ring.Offset + (block & ring.Mask)]);
        __builtin_prefetch(&Blocks[ring.Offset + ((block - 8) & ring.Mask)]);
    }
}

void THistory::AddSamples(TSpan& span, std::size_t index, std::size_t count) const {
    std::size_t slot = SlotOf(index);
    while (count > 0) {
        // Up to the ring's end, then from its start.
        const std::size_t run = std::min(count, Capacity - slot);
        for (const TScopeSample *sample = Samples.data() + slot, *stop = sample + run;
             sample != stop; ++sample)
            span.Add(*sample);
        count -= run;
        slot = 0;
    }
}

void THistory::AddBlocks(TSpan& span, std::size_t level, long long first, long long count) const {
    if (count <= 0)
        return;
    const TBlock* ring = Ring(level);
    const std::size_t mask = Levels[level - 1].Mask;
    // In single precision and without a branch: an empty block's extremes change nothing.
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
    std::size_t values = 0;
    unsigned flags = 0;
    for (long long i = 0; i < count; ++i) {
        const TBlock& block = ring[static_cast<std::size_t>(first + i) & mask];
        low = std::min(low, block.Min);
        high = std::max(high, block.Max);
        values += block.Values;
        flags |= block.Flags;
    }
    span.Samples += static_cast<std::size_t>(count) << (BlockShift * level);
    span.Values += values;
    if (values > 0) {
        span.Min = std::min(span.Min, static_cast<double>(low));
        span.Max = std::max(span.Max, static_cast<double>(high));
    }
    span.OverHigh = span.OverHigh || (flags & 1) != 0;
    span.OverLow = span.OverLow || (flags & 2) != 0;
    span.Gap = span.Gap || (flags & 4) != 0;
}

TSpan THistory::Span(std::size_t begin, std::size_t end) const {
    TSpan span;
    end = std::min(end, Kept);
    if (begin >= end)
        return span;
    const long long oldest = Total - static_cast<long long>(Kept);
    long long at = oldest + static_cast<long long>(begin);
    const long long stop = oldest + static_cast<long long>(end);
    // count units of a level from the one numbered first (level 0: samples).
    const auto add = [&](std::size_t level, long long first, long long count) {
        if (level == 0)
            AddSamples(span, static_cast<std::size_t>(first - oldest),
                       static_cast<std::size_t>(count));
        else
            AddBlocks(span, level, first, count);
    };
    // Up: single units until the next level's edge, while a whole unit of it still fits; then
    // down: as many whole units of each level as fit. Every block inside the stretch is complete
    // and kept, so its summary holds.
    std::size_t level = 0;
    while (level < Levels.size()) {
        const auto shift = static_cast<unsigned>(BlockShift * level);
        const long long unit = 1LL << shift;
        const long long mask = (unit << BlockShift) - 1;
        const long long toEdge = (((mask + 1) - (at & mask)) & mask) >> shift;
        const long long fit = (stop - at) >> shift;
        const long long count = std::min(toEdge, fit);
        add(level, at >> shift, count);
        at += count << shift;
        if ((at & mask) != 0 || at + mask + 1 > stop)
            break;
        ++level;
    }
    for (;; --level) {
        const auto shift = static_cast<unsigned>(BlockShift * level);
        const long long count = (stop - at) >> shift;
        add(level, at >> shift, count);
        at += count << shift;
        if (level == 0)
            break;
    }
    return span;
}

std::vector<TSpan> THistory::Columns(double from, double to, std::size_t columns) const {
    std::vector<TSpan> result(columns);
    if (columns == 0 || !(to > from))
        return result;
    const double width = (to - from) / static_cast<double>(columns);
    std::size_t begin = FirstAtOrAfter(from);
    std::size_t hint = 1;
    for (std::size_t column = 0; column < columns; ++column) {
        const double edge =
            column + 1 == columns ? to : from + width * static_cast<double>(column + 1);
        // The samples come at a steady rate, mostly: the last column's count is a good guess.
        const std::size_t end = FirstAtOrAfter(edge, begin, hint);
        hint = std::max<std::size_t>(end - begin, 1);
        // The next column's edge lies far into the history: its reads (the sample there and the
        // summaries about it) are started now, so that they arrive while this column is summed.
        if (end + hint < Kept)
            Prefetch(end + hint);
        result[column] = Span(begin, end);
        begin = end;
    }
    return result;
}
