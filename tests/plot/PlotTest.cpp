// The pictures' parts: the axes and their labels, the format a name's ending chooses and lists in
// words, and the samples a read run's picture keeps and where it marks them.
#include "Plot.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

// Ticks at round steps, labelled with the decimals the step needs and a true minus sign; an axis
// fitted to a range ends at its limits, not at the next round number beyond.
TEST(PlotAxes, TicksAndTheirLabels) {
    const struct {
        const char* Name;
        TAxis Axis;
        std::vector<std::string> Labels;
    } cases[] = {
        {"1 V range",
         TightAxis(-1.0591, 1.0591, 10),
         {"\u22121.00", "\u22120.75", "\u22120.50", "\u22120.25", "0.00", "0.25", "0.50", "0.75",
          "1.00"}},
        {"0.4 V range",
         TightAxis(-0.42386, 0.42386, 10),
         {"\u22120.4", "\u22120.3", "\u22120.2", "\u22120.1", "0.0", "0.1", "0.2", "0.3", "0.4"}},
        {"10 V range",
         TightAxis(-10.591, 10.591, 10),
         {"\u221210.0", "\u22127.5", "\u22125.0", "\u22122.5", "0.0", "2.5", "5.0", "7.5", "10.0"}},
        {"seconds",
         NiceAxis(0.0, 10.0, 10),
         {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        {"steps of 0.05",
         NiceAxis(0.0, 0.35, 10),
         {"0.00", "0.05", "0.10", "0.15", "0.20", "0.25", "0.30", "0.35"}},
        {"rounded out", NiceAxis(-4.5, 4.5, 4), {"\u22125.0", "\u22122.5", "0.0", "2.5", "5.0"}},
        {"one value", NiceAxis(3.0, 3.0, 4), {"2.6", "2.8", "3.0", "3.2", "3.4"}},
        {"no tick lost to rounding", NiceAxis(0.0, 0.3, 3), {"0.0", "0.1", "0.2", "0.3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> labels;
        for (const double tick : AxisTicks(c.Axis))
            labels.push_back(TickText(tick, c.Axis.Step));
        EXPECT_EQ(labels, c.Labels);
    }
}

TEST(FileEndings, TheEndingChoosesTheFormatWhateverItsCase) {
    const std::vector<TFileFormat> all{TFileFormat::Csv, TFileFormat::Png, TFileFormat::Svg};
    const struct {
        const char* Path;
        std::optional<TFileFormat> Format;        // among all three
        std::optional<TFileFormat> PictureFormat; // among the pictures
    } cases[] = {
        {"trace.csv", TFileFormat::Csv, std::nullopt},
        {"trace.CSV", TFileFormat::Csv, std::nullopt},
        {"/tmp/a/trace.Csv", TFileFormat::Csv, std::nullopt},
        {"trace.png", TFileFormat::Png, TFileFormat::Png},
        {"trace.PNG", TFileFormat::Png, TFileFormat::Png},
        {"x.pNg", TFileFormat::Png, TFileFormat::Png},
        {"trace.svg", TFileFormat::Svg, TFileFormat::Svg},
        {"../trace.SVG", TFileFormat::Svg, TFileFormat::Svg},
        {"trace.txt", std::nullopt, std::nullopt},
        {"trace", std::nullopt, std::nullopt},
        {"trace.", std::nullopt, std::nullopt},
        {"trace.csv.txt", std::nullopt, std::nullopt},
        {"tracecsv", std::nullopt, std::nullopt},
        {"trace.png ", std::nullopt, std::nullopt},
        {".csv", std::nullopt, std::nullopt},
        {"/tmp/.png", std::nullopt, std::nullopt},
        {"pictures.png/", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(FormatByEnding(c.Path, all), c.Format);
        EXPECT_EQ(FormatByEnding(c.Path, PictureFormats), c.PictureFormat);
    }
    EXPECT_EQ(EndingsText(all), ".csv, .png or .svg");
    EXPECT_EQ(EndingsText(PictureFormats), ".png or .svg");
}

TEST(FileEndings, ListsReadAsASentence) {
    const struct {
        std::vector<std::string> Items;
        const char* Text;
    } cases[] = {
        {{}, ""},
        {{"10 V"}, "10 V"},
        {{"10 V", "4 V"}, "10 V and 4 V"},
        {{"10 V", "4 V", "1 V"}, "10 V, 4 V and 1 V"},
        {{"10 V", "4 V", "1 V", "0.4 V"}, "10 V, 4 V, 1 V and 0.4 V"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListText(c.Items), c.Text);
    EXPECT_EQ(ListText({".png", ".svg"}, "or"), ".png or .svg");
}

// A picture whose samples were read at several ranges marks each overrange sample at its own
// range's limit, not at the widest one the axis is drawn for.
TEST(ReadPlotSamples, AnOverrangeMarkStandsAtItsOwnRangesLimit) {
    TReadPlot plot;
    plot.Limit = 10.0;
    plot.Add({0.0, 0.0, false, false, 10.0});
    plot.Add({0.5, 1.0, true, false, 1.0});
    plot.Add({1.0, 0.0, false, false, 10.0});
    const QImage image = ReadPlotImage(plot);
    // The frame runs from 80 to 970 across and from 70 down to 480, for -10.6 V to 10.6 V; the
    // mark's centre is at half the time.
    const auto marked = [&](double volts) {
        const int x = 80 + 890 / 2;
        const int y = static_cast<int>(480.0 - (volts + 10.6) / 21.2 * 410.0);
        int red = 0;
        for (int dx = -2; dx <= 2; ++dx)
            for (int dy = -2; dy <= 2; ++dy) {
                const QColor pixel = image.pixelColor(x + dx, y + dy);
                red += pixel.red() > 150 && pixel.green() < 130 && pixel.blue() < 130 ? 1 : 0;
            }
        return red > 0;
    };
    // (At 10 V the dashed limit line is drawn in the same colour.)
    EXPECT_TRUE(marked(1.0));
    EXPECT_FALSE(marked(-1.0));
    EXPECT_FALSE(marked(0.5));
}

// A long fast run keeps a bounded share of its samples for the picture, evenly spread, and counts
// them all.
TEST(ReadPlotSamples, ALongRunIsThinnedEvenly) {
    TReadPlot plot;
    const long long taken = 3 * static_cast<long long>(TReadPlot::MaxSamples) + 5;
    for (long long i = 0; i < taken; ++i)
        plot.Add({static_cast<double>(i), 0.0, i % 10 == 0});
    EXPECT_EQ(plot.Taken, taken);
    EXPECT_EQ(plot.Overrange, (taken + 9) / 10);
    ASSERT_LE(plot.Samples.size(), TReadPlot::MaxSamples);
    ASSERT_GE(plot.Samples.size(), TReadPlot::MaxSamples / 2);
    // Every fourth sample, from the first.
    for (std::size_t i = 0; i < plot.Samples.size(); ++i)
        ASSERT_EQ(plot.Samples[i].Seconds, static_cast<double>(4 * i));
}

// A long scan of several channels keeps the same share of each: thinning never drops a trace.
TEST(ReadPlotSamples, ALongScanIsThinnedAlikeForEveryTrace) {
    TReadPlot plot;
    plot.Traces = {"144A", "144B", "48A"};
    const long long scans = TReadPlot::MaxSamples + 7;
    for (long long scan = 0; scan < scans; ++scan)
        for (std::size_t trace = 0; trace < 3; ++trace)
            plot.Add({static_cast<double>(scan), 0.0, false, scan == 5 && trace == 1, 0.0, trace});
    EXPECT_EQ(plot.Taken, 3 * scans);
    ASSERT_LE(plot.Samples.size(), TReadPlot::MaxSamples);
    // Every fourth scan of each trace, in the order taken; the gap before a dropped sample of
    // trace 1 moves to its next sample kept, and to no other trace's.
    ASSERT_EQ(plot.Samples.size() % 3, 0U);
    for (std::size_t i = 0; i < plot.Samples.size(); ++i) {
        const TReadPlotSample& sample = plot.Samples[i];
        ASSERT_EQ(sample.Trace, i % 3);
        ASSERT_EQ(sample.Seconds, static_cast<double>(4 * (i / 3)));
        ASSERT_EQ(sample.GapBefore, sample.Trace == 1 && sample.Seconds == 8.0) << i;
    }
}

} // namespace
