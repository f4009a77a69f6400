#include "History.h"

#include <algorithm>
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

void THistory::AddBlock(TSpan& span, const TBlock& block, std::size_t samples) {
    span.Samples += samples;
    span.Values += block.Values;
    if (block.Values > 0) {
        span.Min = std::min(span.Min, static_cast<double>(block.Min));
        span.Max = std::max(span.Max, static_cast<double>(block.Max));
    }
    span.OverHigh = span.OverHigh || (block.Flags & 1) != 0;
    span.OverLow = span.OverLow || (block.Flags & 2) != 0;
    span.Gap = span.Gap || (block.Flags & 4) != 0;
}

THistory::THistory(std::size_t bound) : Capacity(std::max<std::size_t>(bound, 1)) {
    // Reserved, not filled: the system gives the pages as the samples come, so a view with a
    // bound of millions starts at once.
    Ring.reserve(Capacity);
    // A level's blocks are summarised from the level below while all of it is still kept, so a
    // level's block can be no longer than the history.
    for (std::size_t size = std::size_t{1} << BlockShift; size <= Capacity; size <<= BlockShift)
        Levels.emplace_back(Capacity / size + 2);
}

void THistory::Clear() {
    Kept = 0;
    Total = 0;
    Oldest = 0;
}

const TScopeSample& THistory::At(std::size_t index) const {
    return Ring[SlotOf(index)];
}

void THistory::Add(const TScopeSample& sample) {
    const std::size_t slot = SlotOf(Kept == Capacity ? 0 : Kept);
    if (slot == Ring.size())
        Ring.push_back(sample);
    else
        Ring[slot] = sample;
    ++Total;
    if (Kept == Capacity)
        Oldest = Oldest + 1 == Capacity ? 0 : Oldest + 1;
    else
        ++Kept;
    Summarise(Total);
}

void THistory::Summarise(long long added) {
    long long size = 1;
    for (std::size_t level = 0; level < Levels.size(); ++level) {
        const long long below = size;
        size <<= BlockShift;
        if (added % size != 0)
            return;
        const long long block = added / size - 1;
        TSpan span;
        AddUnits(span, level, block * size / below, 1 << BlockShift);
        std::vector<TBlock>& summaries = Levels[level];
        summaries[static_cast<std::size_t>(block) % summaries.size()] = Compact(span);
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
    __builtin_prefetch(&Ring[SlotOf(index)]);
    const long long at = Total - static_cast<long long>(Kept) + static_cast<long long>(index);
    for (std::size_t level = 0; level < Levels.size(); ++level) {
        const std::vector<TBlock>& summaries = Levels[level];
        const auto block = static_cast<std::size_t>(at >> (BlockShift * (level + 1)));
        __builtin_prefetch(&summaries[block % summaries.size()]);
        __builtin_prefetch(&summaries[(block + summaries.size() - 8) % summaries.size()]);
    }
}

void THistory::AddUnits(TSpan& span, std::size_t level, long long first, long long count) const {
    if (count <= 0)
        return;
    if (level == 0) {
        std::size_t slot = Slot(first);
        for (long long i = 0; i < count; ++i) {
            span.Add(Ring[slot]);
            slot = slot + 1 == Capacity ? 0 : slot + 1;
        }
        return;
    }
    const std::vector<TBlock>& summaries = Levels[level - 1];
    const std::size_t samples = std::size_t{1} << (BlockShift * level);
    std::size_t slot = static_cast<std::size_t>(first) % summaries.size();
    for (long long i = 0; i < count; ++i) {
        AddBlock(span, summaries[slot], samples);
        slot = slot + 1 == summaries.size() ? 0 : slot + 1;
    }
}

TSpan THistory::Span(std::size_t begin, std::size_t end) const {
    TSpan span;
    end = std::min(end, Kept);
    if (begin >= end)
        return span;
    const long long oldest = Total - static_cast<long long>(Kept);
    long long at = oldest + static_cast<long long>(begin);
    const long long stop = oldest + static_cast<long long>(end);
    // Up: single units until the next level's edge, while a whole unit of it still fits; then
    // down: as many whole units of each level as fit. Every block inside the stretch is complete
    // and kept, so its summary holds.
    std::size_t level = 0;
    while (level < Levels.size()) {
        const unsigned shift = static_cast<unsigned>(BlockShift * level);
        const long long unit = 1LL << shift;
        const long long mask = (unit << BlockShift) - 1;
        const long long toEdge = (((mask + 1) - (at & mask)) & mask) >> shift;
        const long long fit = (stop - at) >> shift;
        const long long count = std::min(toEdge, fit);
        AddUnits(span, level, at >> shift, count);
        at += count << shift;
        if ((at & mask) != 0 || at + mask + 1 > stop)
            break;
        ++level;
    }
    for (;; --level) {
        const unsigned shift = static_cast<unsigned>(BlockShift * level);
        const long long count = (stop - at) >> shift;
        AddUnits(span, level, at >> shift, count);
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
