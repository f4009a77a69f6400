#include "History.h"

#include <algorithm>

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

THistory::THistory(std::size_t bound) : Capacity(std::max<std::size_t>(bound, 1)) {
    Ring.resize(Capacity);
    // A level's blocks are summarised from the level below while all of it is still kept, so a
    // level's block can be no longer than the history.
    for (std::size_t size = std::size_t{1} << BlockShift; size <= Capacity; size <<= BlockShift)
        Levels.emplace_back(Capacity / size + 2);
}

void THistory::Clear() {
    Kept = 0;
    Total = 0;
}

const TScopeSample& THistory::At(std::size_t index) const {
    return Ring[Slot(Total - static_cast<long long>(Kept) + static_cast<long long>(index))];
}

void THistory::Add(const TScopeSample& sample) {
    Ring[Slot(Total)] = sample;
    ++Total;
    Kept = std::min(Kept + 1, Capacity);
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
        for (long long part = 0; part < (1 << BlockShift); ++part) {
            const long long first = block * size + part * below;
            if (level == 0)
                span.Add(Ring[Slot(first)]);
            else {
                const std::vector<TSpan>& lower = Levels[level - 1];
                span.Add(lower[static_cast<std::size_t>(first / below) % lower.size()]);
            }
        }
        std::vector<TSpan>& summaries = Levels[level];
        summaries[static_cast<std::size_t>(block) % summaries.size()] = span;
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

TSpan THistory::Span(std::size_t begin, std::size_t end) const {
    TSpan span;
    end = std::min(end, Kept);
    if (begin >= end)
        return span;
    const long long oldest = Total - static_cast<long long>(Kept);
    long long at = oldest + static_cast<long long>(begin);
    const long long stop = oldest + static_cast<long long>(end);
    while (at < stop) {
        // The longest whole block that starts here and ends in the stretch, else one sample. Every
        // block inside the stretch is complete and kept, so its summary holds.
        std::size_t level = Levels.size();
        long long size = 0;
        for (; level > 0; --level) {
            size = 1LL << (BlockShift * level);
            if (at % size == 0 && at + size <= stop)
                break;
        }
        if (level == 0) {
            span.Add(Ring[Slot(at)]);
            ++at;
            continue;
        }
        const std::vector<TSpan>& summaries = Levels[level - 1];
        span.Add(summaries[static_cast<std::size_t>(at / size) % summaries.size()]);
        at += size;
    }
    return span;
}

std::vector<TSpan> THistory::Columns(double from, double to, std::size_t columns) const {
    std::vector<TSpan> result(columns);
    if (columns == 0 || !(to > from))
        return result;
    const double width = (to - from) / static_cast<double>(columns);
    std::size_t begin = FirstAtOrAfter(from);
    for (std::size_t column = 0; column < columns; ++column) {
        const double edge =
            column + 1 == columns ? to : from + width * static_cast<double>(column + 1);
        const std::size_t end = FirstAtOrAfter(edge);
        result[column] = Span(begin, end);
        begin = end;
    }
    return result;
}
