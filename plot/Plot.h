#pragma once

// Charts of a read run and of a self-test, drawn with Qt Gui's painter into a PNG or an SVG file
// (by the file name's ending), or into an image. Needs no display: without a platform chosen by the
// user, Qt's offscreen platform is used.

#include <QImage>
#include <cstddef>
#include <string>
#include <vector>

struct TReadPlotSample {
    double Seconds;
    double Volts; // the decoded voltage; for an overrange sample only its sign counts
    bool Overrange;
    // Taken later than the run's schedule allows after the sample before it: the line is broken
    // here, never drawn across the time nothing was read.
    bool GapBefore = false;
};

// A run of any length: beyond MaxSamples, every other sample kept is dropped and from then on only
// every second one of the rest is kept, and so on, so that a long fast run fits in memory.
struct TReadPlot {
    static constexpr std::size_t MaxSamples = 100000;

    std::string Title;
    std::string Subtitle; // when the run started, and how often it sampled
    double Limit = 0.0;   // the input range's limit in volts; drawn at + and -
    std::vector<TReadPlotSample> Samples;
    long long Taken = 0;     // samples of the run, kept or not
    long long Overrange = 0; // of them, over the input range

    void Add(const TReadPlotSample& sample);

private:
    long long Stride = 1;
    bool PendingGap = false; // a gap at a sample that was dropped, kept for the next one kept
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

struct TSelfTestPlot {
    std::string Title;
    std::string Verdict; // the verdict line the command printed
    bool Pass = false;
    double ToleranceCounts = 0.0;
    std::vector<TSelfTestPlotRange> Ranges;
};

// Each returns an empty text on success, else why the file could not be written.
std::string DrawReadPlot(const std::string& path, const TReadPlot& plot);
std::string DrawSelfTestPlot(const std::string& path, const TSelfTestPlot& plot);
// The read run's picture as the file would hold it, for a program that shows or copies it.
QImage ReadPlotImage(const TReadPlot& plot);

// An axis from Min to Max with a tick at every multiple of Step between them.
struct TAxis {
    double Min;
    double Max;
    double Step;
};
// An axis over low..high that starts and ends on a tick, with about ticks steps of 1, 2, 2.5 or 5
// times a power of ten.
TAxis NiceAxis(double low, double high, int ticks);
// An axis over exactly low..high, with about ticks steps of such a size: no wider than the data
// needs.
TAxis TightAxis(double low, double high, int ticks);
// Where the ticks of an axis are.
std::vector<double> AxisTicks(const TAxis& axis);
// A tick's label in UTF-8: as many decimals as the step needs, and a true minus sign.
std::string TickText(double value, double step);
