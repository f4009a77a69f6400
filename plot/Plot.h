#pragma once

// Charts of a read run and of a self-test, drawn with Qt Gui's painter into a PNG or an SVG file
// (by the file name's ending), or into an image. Needs no display: without a platform chosen by the
// user, Qt's offscreen platform is used.

#include <QImage>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// What a file the programs write holds, chosen by the ending of its name.
enum class TFileFormat { Csv, Png, Svg };

// The pictures every program draws.
inline const std::vector<TFileFormat> PictureFormats{TFileFormat::Png, TFileFormat::Svg};

// The format among those offered that the name's ending chooses, whatever its letter case (".csv",
// ".Csv" and ".CSV" alike); nothing for any other ending, and for a file name that is nothing but
// an ending (".png" is a hidden file without one).
std::optional<TFileFormat> FormatByEnding(const std::string& path,
                                          const std::vector<TFileFormat>& offered);
// The endings of the formats offered, for a message: ".csv, .png or .svg".
std::string EndingsText(const std::vector<TFileFormat>& offered);

// Items as a sentence names them, in the order given: "A", "A and B", "A, B and C" (or another
// conjunction than "and").
std::string ListText(const std::vector<std::string>& items, const std::string& conjunction = "and");

struct TReadPlotSample {
    double Seconds;
    double Volts; // the decoded voltage; for an overrange sample only its sign counts
    bool Overrange;
    // Taken later than the run's schedule allows after the sample before it: the line is broken
    // here, never drawn across the time nothing was read.
    bool GapBefore = false;
    // The limit in volts of the range it was read at, where its overrange mark is drawn; 0: the
    // picture's.
    double Limit = 0.0;
    // Of a picture with traces: the one it belongs to, an index into TReadPlot::Traces.
    std::size_t Trace = 0;
};

// The colour of a picture's trace by its index, as red, green and blue: the first eight are
// Okabe and Ito's palette (blue, orange, bluish green, reddish purple, sky blue, vermillion,
// black, yellow), which a viewer with any common colour-vision deficiency tells apart; traces
// past the eighth take the colours again, drawn dashed, then dotted.
struct TTraceColor {
    unsigned char Red;
    unsigned char Green;
    unsigned char Blue;
};
TTraceColor TraceColor(std::size_t trace);

// A run of any length: beyond MaxSamples, every other sample kept is dropped and from then on only
// every second one of the rest is kept, and so on, so that a long fast run fits in memory.
struct TReadPlot {
    static constexpr std::size_t MaxSamples = 100000;

    std::string Title;
    std::string Subtitle; // when the run started, and how often it sampled
    double Limit = 0.0;   // the input range's limit in volts (the widest's); drawn at + and -
    std::vector<TReadPlotSample> Samples;
    long long Taken = 0;     // samples of the run, kept or not
    long long Overrange = 0; // of them, over the input range
    // The names of a scan's channels, a trace each in its own colour with a legend naming it;
    // empty: the one trace of one input.
    std::vector<std::string> Traces;

    // A long run drops samples of each trace alike, so that every trace keeps its share.
    void Add(const TReadPlotSample& sample);

private:
    long long Stride = 1;
    std::vector<long long> TraceTaken; // samples of each trace, kept or not
    // Per trace: a gap at a sample that was dropped, kept for the next one kept.
    std::vector<bool> PendingGap;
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

// Each returns an empty text on success, else why the file could not be written. The name's ending
// chooses PNG or SVG (FormatByEnding); any other is refused. The file is written by the rules of
// every file the user names (platform::WriteUserFile).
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
