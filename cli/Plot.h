#pragma once

// Charts of a read run and of a self-test, drawn with Qt Gui's painter into a PNG or an SVG file
// (by the file name's ending). Needs no display: without a platform chosen by the user, Qt's
// offscreen platform is used.

#include <cstddef>
#include <string>
#include <vector>

struct TReadPlotSample {
    double Seconds;
    double Volts; // the decoded voltage; for an overrange sample only its sign counts
    bool Overrange;
};

// A run of any length: beyond MaxSamples, every other sample kept is dropped and from then on only
// every second one of the rest is kept, and so on, so that a long fast run fits in memory.
struct TReadPlot {
    static constexpr std::size_t MaxSamples = 100000;

    std::string Title;
    double Limit = 0.0; // the input range's limit in volts; drawn at + and -
    std::vector<TReadPlotSample> Samples;
    long long Taken = 0;     // samples of the run, kept or not
    long long Overrange = 0; // of them, over the input range

    void Add(const TReadPlotSample& sample);

private:
    long long Stride = 1;
};

struct TSelfTestPlotPoint {
    double Expected; // volts
    double Measured; // volts
    bool Overrange;
};

struct TSelfTestPlotRange {
    std::string Caption; // "10 V"
    double Tolerance;    // volts either way
    double CountVolts;   // volts of one input count, for the error axis in counts
    double Limit;        // the input's limit in volts, where an overrange point is drawn
    bool Pass;
    std::vector<TSelfTestPlotPoint> Points;
};

// Each returns an empty text on success, else why the file could not be written.
std::string DrawReadPlot(const std::string& path, const TReadPlot& plot);
std::string DrawSelfTestPlot(const std::string& path, const std::string& title,
                             const std::vector<TSelfTestPlotRange>& ranges);
