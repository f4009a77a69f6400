// The live view over a scan of several channels: the bytes each scan puts on the bus, every
// reading on its own channel's trace, each trace in its own colour with a legend, the range, the
// figures and the trigger per channel, and the exports carrying every trace.
#include "ScopeFixture.h"
#include "ScopeLook.h"
#include "TraceView.h"

#include <QImage>
#include <QSet>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

namespace {

using TState = TSourceStatus::TState;

// Input B of every module reads this until the test moves the step: a level apart from input A's
// sine of 2.5 V, and past 0 V only when the test says so.
constexpr double LowB = -5.0;
constexpr double HighB = 5.0;

class ScopeChannels : public ScopeWindowTest {
protected:
    ScopeChannels() {
        Sim.AddModule(platform::Lpt::Lpt1, 48);
        Sim.SetInputB([this](double /*seconds*/, double /*output*/) {
            return Stepped.load() ? HighB : LowB;
        });
    }

    void OpenChannels(std::vector<TChannel> channels, double interval = 0.001) {
        {
            std::lock_guard lock(Locked.Lock);
            Sim.ClearTransfers();
            Sim.SetRecording(true);
        }
        auto source = std::make_unique<TLocalSource>(Tester, TModuleSettings{}, interval,
                                                     std::move(channels));
        Window = std::make_unique<TScopeWindow>(std::move(source), SettingsPath());
        Window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
        Window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
        ASSERT_TRUE(WaitFor([&] { return Find<QWidget>("Panel") != nullptr; }));
    }

    // A span of 0.2 s (from 10 s, five steps shorter): the readings of a short test fill it.
    void ShortSpan() {
        for (int step = 0; step < 5; ++step)
            QTest::keyClick(Window.get(), Qt::Key_Plus);
    }

    bool EveryTraceHolds(std::size_t samples) {
        for (std::size_t i = 0; i < Window->TraceCount(); ++i)
            if (Window->KeptOf(i).Size() < samples)
                return false;
        return true;
    }

    // The accesses of the bus record as "146<-3" for a write and "146->" for a read of a data
    // register (its value follows the signal) or "146->244" for one of the control register.
    static std::vector<std::string> Accesses(const std::string& bus) {
        std::vector<std::string> items;
        std::stringstream in(bus);
        for (std::string item; std::getline(in, item, ',');) {
            if (item.front() == ' ')
                item.erase(0, 1);
            const std::size_t read = item.find("->");
            if (read != std::string::npos) {
                const int reg = std::stoi(item.substr(0, read));
                if (reg != 146 && reg != 50)
                    item.erase(read + 2);
            }
            items.push_back(item);
        }
        return items;
    }

    std::atomic<bool> Stepped{false};
};

// Pixels of about this colour (a line's antialiased edge blends it with the screen).
long long PixelsOf(const QImage& picture, const QColor& colour) {
    long long pixels = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor at(picture.pixel(x, y));
            const int distance = std::abs(at.red() - colour.red()) +
                                 std::abs(at.green() - colour.green()) +
                                 std::abs(at.blue() - colour.blue());
            pixels += distance < 40 ? 1 : 0;
        }
    return pixels;
}

const std::vector<TChannel> ThreeChannels = {
    {144, InputA, Range10V}, {144, InputB, Range10V}, {48, InputA, Range10V}};

// The first visit to a module in the run writes its whole control byte; after that, a channel
// writes it only where it needs another input or range than the module last got: 144A and 144B:4
// share module 144 and write it each time, 48A only once. Each reading is the tester's three reads
// (identification, then the two data registers); each module is asked once whether it answers
// when the port is taken.
TEST_F(ScopeChannels, EachScanWritesAModuleOnlyWhereTheChannelNeedsAnotherByte) {
    OpenChannels({{144, InputA, Range10V}, {144, InputB, Range4V}, {48, InputA, Range1V}});
    ASSERT_TRUE(WaitFor([&] { return EveryTraceHolds(3); }));
    StopByKey();
    const std::vector<std::string> bus = Accesses(TakeBusQuiet());
    const auto read = [](int module) {
        return std::vector<std::string>{std::to_string(module + 2) + "->244",
                                        std::to_string(module + 1) + "->",
                                        std::to_string(module) + "->"};
    };
    std::vector<std::string> expected = {"146->244", "50->244"};
    const auto add = [&expected](std::vector<std::string> items) {
        expected.insert(expected.end(), items.begin(), items.end());
    };
    // The first scan: every module's byte whole (output range 10 V, code 0).
    add({"146<-0"});
    add(read(144));
    add({"146<-3"}); // input B, 4 V
    add(read(144));
    add({"50<-4"}); // input A, 1 V
    add(read(48));
    // The second and third: module 144 switched for each of its channels, module 48 left as it is.
    for (int scan = 0; scan < 2; ++scan) {
        add({"146<-0"});
        add(read(144));
        add({"146<-3"});
        add(read(144));
        add(read(48));
    }
    ASSERT_GE(bus.size(), expected.size());
    EXPECT_EQ(
        std::vector<std::string>(bus.begin(), bus.begin() + static_cast<long>(expected.size())),
        expected);
}

// One channel is the one input the view has always read: the same bytes as without a list.
TEST_F(ScopeChannels, OneChannelPutsTheOneInputsBytesOnTheBus) {
    OpenChannels({{144, InputB, Range4V}});
    ASSERT_EQ(Window->TraceCount(), 0u);
    ASSERT_TRUE(WaitFor([&] { return Window->Kept().Size() >= 3; }));
    StopByKey();
    const std::vector<std::string> bus = Accesses(TakeBusQuiet());
    const std::vector<std::string> expected = {"146<-3", "146->244", "146->244", "145->",
                                               "144->",  "146->244", "145->",    "144->"};
    ASSERT_GE(bus.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(bus.begin(), bus.begin() + 8), expected);
    for (std::size_t i = 0; i < Window->Kept().Size(); ++i)
        ASSERT_EQ(Window->Kept().At(i).Input, InputB);
}

// Every reading lies on its own channel's trace: the trace of 144A holds the sine and nothing of
// 144B's level, 144B's holds that level alone, 48A's only module 48's readings.
TEST_F(ScopeChannels, EveryReadingLiesOnItsOwnChannelsTrace) {
    OpenChannels(ThreeChannels);
    ASSERT_EQ(Window->TraceCount(), 3u);
    ASSERT_TRUE(WaitFor([&] { return EveryTraceHolds(200); }));
    StopByKey();
    struct TExpect {
        TChannel Channel;
        double Low;
        double High;
    };
    const std::vector<TExpect> expected = {
        {{144, InputA, Range10V}, -2.52, 2.52},
        {{144, InputB, Range10V}, LowB - 0.02, LowB + 0.02},
        {{48, InputA, Range10V}, -2.52, 2.52},
    };
    for (std::size_t t = 0; t < expected.size(); ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(Window->ChannelOf(t), expected[t].Channel);
        const THistory& kept = Window->KeptOf(t);
        double low = 1e9;
        double high = -1e9;
        for (std::size_t i = 0; i < kept.Size(); ++i) {
            const TScopeSample& sample = kept.At(i);
            ASSERT_EQ(sample.Address, expected[t].Channel.Address) << i;
            ASSERT_EQ(sample.Input, expected[t].Channel.Input) << i;
            ASSERT_FALSE(sample.Reading.Overrange) << i;
            ASSERT_GE(sample.Reading.Volts, expected[t].Low) << i;
            ASSERT_LE(sample.Reading.Volts, expected[t].High) << i;
            low = std::min(low, sample.Reading.Volts);
            high = std::max(high, sample.Reading.Volts);
            if (i > 0) {
                ASSERT_GE(sample.Seconds, kept.At(i - 1).Seconds);
            }
        }
        // The sines swing: 200 readings at 1 ms cover four of their periods.
        if (expected[t].Channel.Input == InputA) {
            EXPECT_GT(high - low, 4.0);
        }
    }
    // A scan's readings each carry their own time, in the scan's order.
    EXPECT_LT(Window->KeptOf(0).At(0).Seconds, Window->KeptOf(1).At(0).Seconds);
    EXPECT_LT(Window->KeptOf(1).At(0).Seconds, Window->KeptOf(2).At(0).Seconds);
}

// The eight colours of the palette, in their order, each one's own; past them a trace is dashed.
TEST(ScopeTraceColours, EightColoursApartThenDashed) {
    const std::vector<QColor> palette = {QColor(0xE6, 0x9F, 0x00), QColor(0x56, 0xB4, 0xE9),
                                         QColor(0x00, 0x9E, 0x73), QColor(0xF0, 0xE4, 0x42),
                                         QColor(0xD5, 0x5E, 0x00), QColor(0xCC, 0x79, 0xA7),
                                         QColor(0x00, 0x72, 0xB2), QColor(0xFF, 0xFF, 0xFF)};
    for (std::size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(TraceColour(i), palette[i % 8]);
        EXPECT_EQ(TraceDashed(i), i >= 8);
    }
}

// The legend names each trace's channel and range in the trace's own colour, no two alike, and
// the picture on the screen holds each colour.
TEST_F(ScopeChannels, EachTraceHasItsOwnColourAndTheLegendNamesItsChannel) {
    OpenChannels(ThreeChannels);
    ASSERT_TRUE(WaitFor([&] { return EveryTraceHolds(300); }));
    ShortSpan();
    StopByKey();
    Window->Frame();
    const std::vector<TShownTrace>& shown = Window->Trace()->Traces();
    ASSERT_EQ(shown.size(), 3u);
    const std::vector<std::string> names = {"144A  \u00b110 V", "144B  \u00b110 V",
                                            "48A  \u00b110 V"};
    const std::vector<QColor> colours = {QColor(0xE6, 0x9F, 0x00), QColor(0x56, 0xB4, 0xE9),
                                         QColor(0x00, 0x9E, 0x73)};
    for (std::size_t t = 0; t < shown.size(); ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(shown[t].Name.toStdString(), names[t]);
        EXPECT_EQ(shown[t].Colour, colours[t]);
        EXPECT_NEAR(shown[t].Limit, 10.0, 0.01);
        EXPECT_EQ(shown[t].History.get(), &Window->KeptOf(t));
    }
    const QImage picture = Window->Trace()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // 144B's level and 48A's sine are drawn in their colours (144A's sine lies under 48A's, the
    // same signal): the legend's text and swatch alone make a few dozen pixels, a trace hundreds.
    EXPECT_GT(PixelsOf(picture, colours[1]), 400);
    EXPECT_GT(PixelsOf(picture, colours[2]), 400);
}

// The range box sets the chosen channel's range, which the module gets at that channel's next
// visit and no other's; the trace's limits and the legend follow it.
TEST_F(ScopeChannels, TheRangeBoxSetsTheChosenChannelsRange) {
    OpenChannels(ThreeChannels);
    ASSERT_TRUE(WaitFor([&] { return EveryTraceHolds(3); }));
    StopByKey();
    TakeBusQuiet();
    // Alt+H: the channel, down to 144B; Alt+N: the range, down to 4 V.
    QTest::keyClick(Window.get(), Qt::Key_H, Qt::AltModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(Window.get(), Qt::Key_N, Qt::AltModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    ASSERT_TRUE(WaitFor([&] {
        const TSourceStatus status = Status();
        return status.Channels.size() == 3 && status.Channels[1].Range == Range4V;
    }));
    EXPECT_EQ(Status().Channels[0].Range, Range10V);
    EXPECT_EQ(Status().Channels[2].Range, Range10V);
    // Nothing on the bus while stopped; then the scans as before but 144B at 4 V.
    EXPECT_EQ(TakeBusQuiet(), "");
    const long long before = Window->KeptOf(1).Added();
    QTest::keyClick(Window.get(), Qt::Key_Space);
    ASSERT_TRUE(WaitFor([&] { return Window->KeptOf(1).Added() > before + 3; }));
    StopByKey();
    std::vector<std::string> writes;
    for (const std::string& item : Accesses(TakeBusQuiet()))
        if (item.find("<-") != std::string::npos)
            writes.push_back(item);
    // Module 144 switched between its two channels, 144B now at 4 V; module 48 keeps the byte it
    // was written before the stop.
    ASSERT_GE(writes.size(), 4u);
    for (std::size_t i = 0; i < writes.size(); ++i)
        EXPECT_EQ(writes[i], i % 2 == 0 ? "146<-0" : "146<-3") << i;
    Window->Frame();
    const std::vector<TShownTrace>& shown = Window->Trace()->Traces();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_NEAR(shown[1].Limit, 4.0, 0.01);
    EXPECT_EQ(shown[1].Name.toStdString(), "144B  \u00b14 V");
    EXPECT_NEAR(shown[0].Limit, 10.0, 0.01);
}

// The figures and the cursors' readings are those of the chosen channel.
TEST_F(ScopeChannels, FiguresAndCursorReadingsAreThoseOfTheChosenChannel) {
    OpenChannels(ThreeChannels);
    ASSERT_TRUE(WaitFor([&] { return EveryTraceHolds(400); }));
    StopByKey();
    ShortSpan();
    QTest::keyClick(Window.get(), Qt::Key_C);
    Window->Frame();
    // 144A: the sine's frequency; 144B: its level, at both cursors.
    ASSERT_TRUE(WaitFor([&] { return Readout("Frequency") != "\u2014"; }));
    EXPECT_NEAR(std::stod(Readout("Frequency")), SineHertz, 0.05) << Readout("Frequency");
    QTest::keyClick(Window.get(), Qt::Key_H, Qt::AltModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    ASSERT_TRUE(WaitFor([&] { return Readout("Mean") == "\u22124.9996 V"; })) << Readout("Mean");
    EXPECT_EQ(Readout("Frequency"), "\u2014");
    EXPECT_EQ(Readout("V1"), "\u22124.9996 V");
    EXPECT_EQ(Readout("V2"), "\u22124.9996 V");
    EXPECT_EQ(Readout("Dv"), "0.0000 V");
}

// The trigger watches the channel chosen for it: input B steps through 0 V once, long after input
// A's sine has risen through it many times, and the capture's edge is that step's first reading.
TEST_F(ScopeChannels, TheTriggerWatchesTheChannelChosenForIt) {
    OpenChannels(ThreeChannels);
    ASSERT_TRUE(WaitFor([&] { return EveryTraceHolds(100); }));
    ShortSpan();
    // Alt+G: the trigger's channel, down to 144B; the level stays 0 V, rising.
    QTest::keyClick(Window.get(), Qt::Key_G, Qt::AltModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(Window.get(), Qt::Key_T);
    ASSERT_TRUE(WaitFor([&] { return Window->Trace()->Traces().size() == 3; }));
    // The sine rises through 0 V every 50 ms; the step comes after 300 more of its readings.
    const long long armed = Window->KeptOf(0).Added();
    ASSERT_TRUE(WaitFor([&] { return Window->KeptOf(0).Added() > armed + 300; }));
    ASSERT_EQ(Window->Captured(), nullptr);
    Stepped = true;
    ASSERT_TRUE(WaitFor([&] { return Window->Captured() != nullptr; }));
    const THistory* stepped = Window->CapturedOf(1);
    ASSERT_NE(stepped, nullptr);
    ASSERT_NE(Window->CapturedOf(0), nullptr);
    ASSERT_NE(Window->CapturedOf(2), nullptr);
    std::optional<double> firstHigh;
    for (std::size_t i = 0; i < stepped->Size() && !firstHigh; ++i)
        if (stepped->At(i).Reading.Volts > 0)
            firstHigh = stepped->At(i).Seconds;
    ASSERT_TRUE(firstHigh.has_value());
    // Every trace over the same seconds around the edge, and the edge at the step.
    const double edge = Window->Trace()->Zero();
    EXPECT_EQ(edge, *firstHigh);
    for (std::size_t i = 0; i < stepped->Size(); ++i)
        ASSERT_EQ(stepped->At(i).Reading.Volts > 0, stepped->At(i).Seconds >= edge) << i;
    EXPECT_GT(Window->CapturedOf(0)->Size(), 0u);
    EXPECT_GT(Window->CapturedOf(2)->Size(), 0u);
}

// The exports carry every trace: the CSV each reading in the order taken with its channel and
// range, the picture every trace in its colour.
TEST_F(ScopeChannels, ExportsCarryEveryTrace) {
    OpenChannels({{144, InputA, Range10V}, {144, InputB, Range10V}, {48, InputA, Range4V}});
    ASSERT_TRUE(WaitFor([&] { return EveryTraceHolds(200); }));
    StopByKey();
    const TemporaryFolder out;
    const std::string csv = out.Path + "/scan.csv";
    ASSERT_EQ(Window->ExportTo(csv, true), "");
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "seconds,id,count,volts,overrange,channel,range");
    std::map<std::string, std::size_t> rows;
    double previous = -1;
    std::size_t lines = 0;
    const std::regex row(R"(^(\d+\.\d{6}),244,(\d+),(-?\d+\.\d{4}),([01]),(\w+),([0-9.]+)$)");
    while (std::getline(in, line)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, row)) << line;
        const double seconds = std::stod(match[1]);
        ASSERT_GE(seconds, previous) << line;
        previous = seconds;
        const std::string channel = match[5];
        const std::string range = match[6];
        if (channel == "144B") {
            ASSERT_EQ(match[3], "-4.9996") << line;
        }
        ASSERT_EQ(range, channel == "48A" ? "4" : "10") << line;
        ++rows[channel];
        ++lines;
    }
    std::size_t kept = 0;
    for (std::size_t t = 0; t < 3; ++t)
        kept += Window->KeptOf(t).Size();
    EXPECT_EQ(lines, kept);
    EXPECT_EQ(rows["144A"], Window->KeptOf(0).Size());
    EXPECT_EQ(rows["144B"], Window->KeptOf(1).Size());
    EXPECT_EQ(rows["48A"], Window->KeptOf(2).Size());

    const std::string png = out.Path + "/scan.png";
    ASSERT_EQ(Window->ExportTo(png, true), "");
    const QImage picture =
        QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(picture.isNull());
    EXPECT_GT(PixelsOf(picture, QColor(0x56, 0xB4, 0xE9)), 400);
    EXPECT_GT(PixelsOf(picture, QColor(0x00, 0x9E, 0x73)), 400);
    const std::string svg = out.Path + "/scan.svg";
    ASSERT_EQ(Window->ExportTo(svg, false), "");
    std::ifstream svgIn(svg);
    const std::string content((std::istreambuf_iterator<char>(svgIn)), {});
    EXPECT_NE(content.find("<title>KORVAN-12 channels 144A, 144B, 48A"), std::string::npos);
    for (const char* name : {"144A", "144B", "48A"})
        EXPECT_NE(content.find(name), std::string::npos) << name;
}

} // namespace
