#include "IniFile.h"
#include "Measurements.h"
#include "SampleText.h"
#include "ScopeFixture.h"
#include "ScopeLook.h"
#include "TraceView.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QMainWindow>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTimer>
#include <QToolBar>
#include <filesystem>
#include <sstream>

// Rectangles as a failure prints them.
inline void PrintTo(const QRect& rect, std::ostream* out) {
    *out << rect.x() << ',' << rect.y() << ' ' << rect.width() << 'x' << rect.height();
}

namespace {

using TState = TSourceStatus::TState;

// The trace starts at once: the port is opened and held, the view's control byte written, the
// module asked whether it answers, then samples, each the tester's three reads.
TEST_F(ScopeWindowTest, HoldsThePortAndReadsTheInputAtOnce) {
    Open({InputA, Range4V, Range10V}, 0.001);
    ASSERT_TRUE(WaitFor([&] { return Window->Kept().Size() >= 20; }));
    EXPECT_TRUE(Sim.IsOpen());
    StopByKey();
    const std::string bus = TakeBusQuiet();
    EXPECT_EQ(bus.rfind("146<-2, 146->244, 146->244, 145->", 0), 0u) << bus.substr(0, 80);
    EXPECT_EQ(Status().Problem, "");
    EXPECT_EQ(Find<QLabel>("HoldLabel")->text().toStdString(), "Holding LPT1 address 144");
    // Every sample keeps its time, and the 1 ms schedule: no gap on an idle machine is not
    // promised, but the times never go back.
    const THistory& kept = Window->Kept();
    for (std::size_t i = 1; i < kept.Size(); ++i)
        ASSERT_GE(kept.At(i).Seconds, kept.At(i - 1).Seconds);
    // Stopped, nothing more reaches the bus.
    QTest::qWait(50);
    EXPECT_EQ(TakeBusQuiet(), "");
    Close();
    EXPECT_FALSE(Sim.IsOpen());
}

// The input, its range and the output, each set by keys and put on the bus as the tester's
// operations put it: one control write for input or range, the output's high byte then its low.
TEST_F(ScopeWindowTest, KeysSetInputRangeAndOutputOnTheModule) {
    Open();
    StopByKey();
    TakeBusQuiet();
    struct TStep {
        const char* Name;
        std::function<void()> Keys;
        std::string Bus;
    };
    const std::vector<TStep> steps = {
        {"input B (Alt+I, Down)",
         [&] {
             QTest::keyClick(Window.get(), Qt::Key_I, Qt::AltModifier);
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
         },
         "146<-1"},
        {"range 1 V (Alt+N, Down twice)",
         [&] {
             QTest::keyClick(Window.get(), Qt::Key_N, Qt::AltModifier);
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
         },
         "146<-3, 146<-5"},
        {"output count 3000 (Alt+O, type, Enter)",
         [&] {
             QTest::keyClick(Window.get(), Qt::Key_O, Qt::AltModifier);
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
             QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("3000"));
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
         },
         "144<-11, 145<-184"},
        {"output -1.5 V (Alt+T, type, Enter): count 2355 at the 10 V range",
         [&] {
             QTest::keyClick(Window.get(), Qt::Key_T, Qt::AltModifier);
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
             QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("-1.5"));
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
         },
         "144<-9, 145<-51"},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Keys();
        QTest::qWait(20);
        std::string bus = TakeBusQuiet();
        // Only the writes matter here: a read is no setting.
        std::vector<std::string> writes;
        std::stringstream in(bus);
        for (std::string item; std::getline(in, item, ',');) {
            if (item.front() == ' ')
                item.erase(0, 1);
            if (item.find("<-") != std::string::npos)
                writes.push_back(item);
        }
        std::string joined;
        for (const std::string& write : writes)
            joined += (joined.empty() ? "" : ", ") + write;
        EXPECT_EQ(joined, step.Bus);
    }
    ASSERT_TRUE(WaitFor([&] { return Status().OutputCount == 2355; }))
        << (Status().OutputCount ? *Status().OutputCount : -1);
    EXPECT_EQ(Find<QLineEdit>("OutputVoltsEdit")->text().toStdString(), "-1.4982");
    // A voltage the range cannot give is refused in the command line's words, and sent nowhere.
    QTest::keyClick(Window.get(), Qt::Key_T, Qt::AltModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("9.999"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return !Status().Refusal.empty(); }));
    EXPECT_EQ(Status().Refusal, "9.9990 V is outside the 10 V output range, -9.9894 V to 9.9942 V");
    EXPECT_EQ(TakeBusQuiet(), "");
}

// A single shot on input A's sine: the capture starts at the pre-trigger share before a rising
// zero crossing, stays on screen while the acquisition goes on, and its frequency is the sine's.
TEST_F(ScopeWindowTest, SingleShotCatchesTheSineAndMeasuresItsFrequency) {
    Open({}, 0.0005);
    auto* span = Find<QComboBox>("SpanBox");
    span->setCurrentIndex(span->findText(QStringLiteral("200 ms")));
    // A busy machine may hold the acquisition long enough for a gap, over which no frequency is
    // measured: such a capture is left (Space) and another one caught, a few times at most.
    for (int attempt = 0;; ++attempt) {
        QTest::keyClick(Window.get(), Qt::Key_T);
        ASSERT_TRUE(WaitFor([&] { return Window->Captured() != nullptr; }));
        if (attempt == 4 || Measure(*Window->Captured(), 0, Window->Captured()->Size()).Gaps == 0)
            break;
        QTest::keyClick(Window.get(), Qt::Key_Space);
        ASSERT_EQ(Window->Captured(), nullptr);
    }
    const THistory& capture = *Window->Captured();
    TTraceView* trace = Window->Trace();
    EXPECT_NEAR(trace->To() - trace->From(), 0.2, 1e-9);
    EXPECT_NEAR(trace->Zero() - trace->From(), 0.02, 1e-9); // 10 % before the edge
    // The edge: the first sample at or above 0 V after one at or below the hysteresis.
    const std::size_t edge = capture.FirstAtOrAfter(trace->Zero());
    ASSERT_GT(edge, 0u);
    EXPECT_GE(capture.At(edge).Reading.Volts, 0.0);
    EXPECT_LT(capture.At(edge - 1).Reading.Volts, 0.0);
    const TMeasurements m = Measure(capture, 0, capture.Size());
    ASSERT_TRUE(m.Frequency.has_value());
    EXPECT_NEAR(*m.Frequency, SineHertz, SineHertz * 0.01);
    EXPECT_NEAR(m.PeakToPeak, 5.0, 0.05);
    ASSERT_TRUE(WaitFor([&] { return Readout("Frequency") != "\u2014"; }));
    EXPECT_NEAR(std::stod(Readout("Frequency")), SineHertz, SineHertz * 0.01)
        << Readout("Frequency");
    EXPECT_TRUE(Readout("Frequency").ends_with(" Hz"));
    // The capture stays while the samples go on into the history.
    const double from = trace->From();
    const long long kept = Window->Kept().Added();
    ASSERT_TRUE(WaitFor([&] { return Window->Kept().Added() > kept + 100; }));
    EXPECT_EQ(trace->From(), from);
    // Space goes back to the rolling trace.
    QTest::keyClick(Window.get(), Qt::Key_Space);
    EXPECT_EQ(Window->Captured(), nullptr);
}

// The cursors by keys: C shows them, 2 and the arrows move the second; their readings follow.
TEST_F(ScopeWindowTest, CursorsByKeysReadTimesAndDifferences) {
    Open({}, 0.001);
    auto* span = Find<QComboBox>("SpanBox");
    span->setCurrentIndex(span->findText(QStringLiteral("200 ms")));
    ASSERT_TRUE(WaitFor([&] { return Window->Kept().Size() >= 500; }));
    StopByKey();
    QTest::keyClick(Window.get(), Qt::Key_C);
    TTraceView* trace = Window->Trace();
    ASSERT_TRUE(trace->Cursor(0) && trace->Cursor(1));
    const double second = *trace->Cursor(1);
    QTest::keyClick(Window.get(), Qt::Key_2);
    QTest::keyClick(Window.get(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_NEAR(*trace->Cursor(1) - second, 10 * trace->ColumnSeconds(), 1e-12);
    QTest::qWait(200);
    const double dt = *trace->Cursor(1) - *trace->Cursor(0);
    EXPECT_EQ(Readout("Dt"), QString::number(dt * 1000, 'g', 4).toStdString() + " ms");
    EXPECT_NE(Readout("Dv"), "\u2014");
    // Measured between them now: the count of samples is that of the stretch.
    const THistory& kept = Window->Kept();
    const std::size_t inside = kept.FirstAtOrAfter(std::nextafter(*trace->Cursor(1), 1e300)) -
                               kept.FirstAtOrAfter(*trace->Cursor(0));
    EXPECT_EQ(Readout("Samples").substr(0, Readout("Samples").find(',')), std::to_string(inside));
}

// Export of what the trace shows, through the save dialog by keys: the command line's CSV, line for
// line, and its picture.
TEST_F(ScopeWindowTest, ExportsCsvAndPicturesOfWhatIsShown) {
    Open({}, 0.001);
    ASSERT_TRUE(WaitFor([&] { return Window->Kept().Size() >= 300; }));
    StopByKey();
    const TemporaryFolder out;
    const std::string csv = out.Path + "/trace.csv";
    QTimer::singleShot(100, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QString::fromStdString(csv));
        QTest::keyClick(name, Qt::Key_Return);
    });
    QTest::keyClick(Window.get(), Qt::Key_E, Qt::ControlModifier);
    const std::string written = ReadBytes(csv);
    ASSERT_FALSE(written.empty());
    // Every sample in the trace's window, from the first one's time.
    const THistory& kept = Window->Kept();
    const std::size_t begin = kept.FirstAtOrAfter(Window->Trace()->From());
    const std::size_t end = kept.FirstAtOrAfter(std::nextafter(Window->Trace()->To(), 1e300));
    std::string expected = std::string(ChannelSampleCsvHeader) + "\n";
    for (std::size_t i = begin; i < end; ++i)
        expected += SampleCsvLine(kept.At(i).Seconds - kept.At(begin).Seconds, kept.At(i).Reading,
                                  144, InputA, Range10V) +
                    "\n";
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written.rfind("seconds,id,count,volts,overrange,channel,range\n0.000000,244,", 0),
              0u);
    EXPECT_EQ(std::filesystem::status(csv).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);

    for (const char* name : {"/trace.png", "/trace.svg", "/history.png"}) {
        SCOPED_TRACE(name);
        const std::string path = out.Path + name;
        EXPECT_EQ(Window->ExportTo(path, std::string(name) == "/history.png"), "");
        const std::string bytes = ReadBytes(path);
        if (std::string(name).ends_with(".svg")) {
            EXPECT_NE(bytes.find("<svg"), std::string::npos);
            EXPECT_NE(bytes.find("KORVAN-12 input A, 10 V range, LPT1 address 144"),
                      std::string::npos);
        } else {
            const QImage image(QString::fromStdString(path));
            EXPECT_EQ(image.size(), QSize(1000, 560));
        }
    }
    EXPECT_EQ(Window->ExportTo(out.Path + "/missing/trace.csv", false),
              "cannot write " + out.Path + "/missing/trace.csv: No such file or directory");
    // The offscreen platform keeps no clipboard; the Xvfb test reads it back from X.
    QApplication::clipboard()->clear();
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    Window->Trace()->setFocus();
    QTest::keyClick(Window->Trace(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Window->statusBar()->currentMessage(), QStringLiteral("Picture copied"));
}

// The paints of a window's widgets, and of its trace alone.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* window) : Window(window) {
        QApplication::instance()->installEventFilter(this);
    }
    ~PaintCount() override { QApplication::instance()->removeEventFilter(this); }
    PaintCount(const PaintCount&) = delete;
    PaintCount& operator=(const PaintCount&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == Window) {
            ++Widgets;
            if (watched->objectName() == QStringLiteral("Trace"))
                ++Trace;
        }
        return false;
    }

    QWidget* Window;
    long long Widgets = 0;
    long long Trace = 0;
};

// A trace that does not change is not painted again, however often the frame timer looks: stopped,
// with the cursors just shown, or a capture on the screen while the samples go on behind it. What
// changes it is painted at once.
TEST_F(ScopeWindowTest, PaintsNothingWhileNothingChanges) {
    Open({}, 0.001);
    ASSERT_TRUE(WaitFor([&] { return Window->Kept().Size() >= 50; }));
    auto* frameTimer = Window->findChild<QTimer*>(QStringLiteral("FrameTimer"));
    ASSERT_NE(frameTimer, nullptr);
    long long ticks = 0;
    QObject::connect(frameTimer, &QTimer::timeout, [&ticks] { ++ticks; });
    const PaintCount paints(Window.get());
    // The paints over so many ticks of the frame timer: {the window's widgets, the trace}.
    const auto over = [&](long long frames) {
        const long long widgets = paints.Widgets;
        const long long trace = paints.Trace;
        const long long from = ticks;
        EXPECT_TRUE(WaitFor([&] { return ticks >= from + frames; }, 20));
        return std::pair(paints.Widgets - widgets, paints.Trace - trace);
    };
    // Long enough for the last samples to come in and the figures under the trace to be shown.
    constexpr long long Settle = 16;
    constexpr long long Watched = 40;

    // Rolling, the trace moves every frame.
    EXPECT_GE(over(10).second, 5);

    StopByKey();
    over(Settle);
    EXPECT_EQ(over(Watched), std::pair(0LL, 0LL)) << "stopped";

    QTest::keyClick(Window.get(), Qt::Key_C);
    EXPECT_GE(over(Settle).second, 1) << "the cursors shown";
    EXPECT_EQ(over(Watched), std::pair(0LL, 0LL)) << "stopped, the cursors shown";

    QTest::keyClick(Window.get(), Qt::Key_Right);
    EXPECT_GE(over(Settle).second, 1) << "a cursor moved";
    EXPECT_EQ(over(Watched), std::pair(0LL, 0LL)) << "stopped, a cursor moved";

    auto* span = Find<QComboBox>("SpanBox");
    span->setCurrentIndex(span->findText(QStringLiteral("200 ms")));
    QTest::keyClick(Window.get(), Qt::Key_T);
    ASSERT_TRUE(WaitFor([&] { return Window->Captured() != nullptr; }));
    over(Settle);
    const long long added = Window->Kept().Added();
    EXPECT_EQ(over(Watched).second, 0) << "a capture shown";
    EXPECT_GT(Window->Kept().Added(), added) << "the samples went on meanwhile";
}

// Over millions of samples the figures under the trace take tens of milliseconds; they are
// measured beside the window, and the samples that come meanwhile are kept all the same: once
// stopped, every sample taken is in the history and the figures count every one of them.
TEST_F(ScopeWindowTest, FiguresOverALongHistoryKeepEverySample) {
    TScopeSettings settings;
    settings.HistoryBound = 8000000;
    ASSERT_EQ(WriteScopeSettings(SettingsPath(), settings), "");
    Open({}, 0.0);
    // Enough that a measurement outlasts a frame or two: five million, or as many as 10 s give on
    // a slow (sanitized) build, where each costs more.
    WaitFor([&] { return Window->Kept().Size() >= 5000000; }, 10);
    ASSERT_GE(Window->Kept().Size(), 500000u);
    // Figures measured over the long history while it grew.
    ASSERT_TRUE(WaitFor([&] { return Readout("Samples") != "\u2014"; }));
    StopByKey();
    ASSERT_TRUE(WaitFor([&] { return Window->Kept().Added() == Status().Taken; }));
    EXPECT_EQ(Status().Lost, 0);
    ASSERT_LT(Window->Kept().Size(), Window->Kept().Bound());
    // The figures are of every sample the stopped trace shows.
    const THistory& kept = Window->Kept();
    const std::size_t shown = kept.FirstAtOrAfter(std::nextafter(Window->Trace()->To(), 1e300)) -
                              kept.FirstAtOrAfter(Window->Trace()->From());
    ASSERT_GT(shown, 0u);
    const std::string count = std::to_string(shown);
    EXPECT_TRUE(WaitFor(
        [&] {
            return Readout("Samples").substr(0, count.size() + 1) == count + "," ||
                   Readout("Samples") == count;
        },
        30))
        << Readout("Samples") << ", not " << count;
}

// A module that stops answering stops the trace with the other programs' words; the trace goes on
// when it answers again, after a gap.
TEST_F(ScopeWindowTest, LostModuleStopsTheTraceAndRecovers) {
    Open({}, 0.001);
    ASSERT_TRUE(WaitFor([&] { return Window->Kept().Size() >= 50; }));
    {
        std::lock_guard lock(Locked.Lock);
        Sim.SetDataLinesStuck(platform::Lpt::Lpt1, 0xFF);
    }
    ASSERT_TRUE(WaitFor([&] { return Status().State == TState::Lost; }));
    EXPECT_EQ(Status().Problem,
              "no module answers at LPT1 address 144 (identification byte 255, not 244)");
    ASSERT_TRUE(WaitFor([&] {
        return Find<QLabel>("HoldLabel")->text().contains(QStringLiteral("no module answers"));
    }));
    const long long before = Window->Kept().Added();
    QTest::qWait(100);
    EXPECT_EQ(Window->Kept().Added(), before);
    {
        std::lock_guard lock(Locked.Lock);
        Sim.SetDataLinesStuck(platform::Lpt::Lpt1, std::nullopt);
    }
    ASSERT_TRUE(WaitFor([&] { return Status().State == TState::Running; }));
    ASSERT_TRUE(WaitFor([&] { return Window->Kept().Added() > before + 10; }));
    EXPECT_TRUE(Window->Kept()
                    .At(Window->Kept().FirstAtOrAfter(
                        Window->Kept().At(static_cast<std::size_t>(before) - 1).Seconds + 1e-9))
                    .GapBefore);
    EXPECT_GE(Status().Gaps, 1);
}

// A port that cannot be opened: said so in the keeper's words, nothing on the bus, Run just
// waits, and the trace starts by itself once the port opens.
TEST_F(ScopeWindowTest, PortThatCannotBeOpenedIsNamedAndWaitedFor) {
    Sim.SetOpenResult(0);
    Open();
    ASSERT_TRUE(WaitFor([&] { return Status().State == TState::Unavailable; }));
    EXPECT_EQ(Status().Problem, "waiting for LPT1: it cannot be opened");
    ASSERT_TRUE(WaitFor([&] {
        return Find<QLabel>("HoldLabel")->text() ==
               QStringLiteral("waiting for LPT1: it cannot be opened");
    }));
    QTest::keyClick(Window.get(), Qt::Key_Space);
    EXPECT_EQ(TakeBusQuiet(), "");
    EXPECT_EQ(Status().State, TState::Unavailable);
    {
        std::lock_guard lock(Locked.Lock);
        Sim.SetOpenResult(1);
    }
    ASSERT_TRUE(WaitFor([&] { return Status().State == TState::Running; }));
    ASSERT_TRUE(WaitFor([&] { return Window->Kept().Size() >= 5; }));
    EXPECT_EQ(Find<QLabel>("HoldLabel")->text(), QStringLiteral("Holding LPT1 address 144"));
}

// The view's settings are the user's own: written on close under the XDG folder, read at the
// next start; the bench's shared settings file is never written.
TEST_F(ScopeWindowTest, KeepsItsOwnSettingsPerUser) {
    Open();
    auto* span = Find<QComboBox>("SpanBox");
    QTest::keyClick(Window.get(), Qt::Key_Minus);
    const QString longer = span->currentText();
    EXPECT_EQ(longer, QStringLiteral("20 s"));
    Close();
    const std::string stored = ReadBytes(SettingsPath());
    EXPECT_NE(stored.find("Span=20\n"), std::string::npos) << stored;
    EXPECT_FALSE(std::filesystem::exists(Program.Path + "/korvan12.ini"));
    EXPECT_EQ(std::filesystem::status(SettingsPath()).permissions() &
                  std::filesystem::perms::others_write,
              std::filesystem::perms::none);
    Open();
    EXPECT_EQ(Find<QComboBox>("SpanBox")->currentText(), QStringLiteral("20 s"));
}

// What the trace's first paint found: where the trace was, and whether the controls were in.
class FirstTracePaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !Seen && watched->objectName() == "Trace") {
            auto* trace = static_cast<QWidget*>(watched);
            Seen = true;
            Place = QRect(trace->mapTo(trace->window(), QPoint(0, 0)), trace->size());
            ControlsIn = trace->window()->findChild<QWidget*>(QStringLiteral("Panel")) != nullptr;
        }
        return false;
    }
    bool Seen = false;
    QRect Place;
    bool ControlsIn = false;
};

// The room the controls take is kept with the view's settings. At the next start the trace is
// painted first, in the place it keeps once the controls come into that room after it. Without a
// room kept for this program and font, or with one too narrow, the controls still get theirs.
TEST_F(ScopeWindowTest, KeepsTheControlsRoomSoTheTraceComesFirstAndStays) {
    const auto open = [&](FirstTracePaint& first) {
        QApplication::instance()->installEventFilter(&first);
        Open();
        QApplication::instance()->removeEventFilter(&first);
    };
    const auto place = [&] {
        QWidget* trace = Window->Trace();
        return QRect(trace->mapTo(Window.get(), QPoint(0, 0)), trace->size());
    };
    const auto fits = [&] {
        auto* scroll = Find<QScrollArea>("PanelScroll");
        return scroll->width() >= scroll->widget()->sizeHint().width();
    };
    FirstTracePaint fresh;
    open(fresh);
    ASSERT_TRUE(fresh.Seen);
    EXPECT_TRUE(fresh.ControlsIn);
    const QRect settled = place();
    EXPECT_EQ(fresh.Place, settled);
    EXPECT_TRUE(fits());
    Close();
    const auto room = [&] {
        const platform::IniFile ini(SettingsPath());
        return ini.ReadString("Scope", "PanelWidth", "") + " x " +
               ini.ReadString("Scope", "ReadingsHeight", "") + ", " +
               ini.ReadString("Scope", "LayoutKey", "");
    };
    const std::string measured = room();
    const platform::IniFile ini(SettingsPath());
    EXPECT_GT(std::stoi(ini.ReadString("Scope", "PanelWidth", "0")), 100);
    EXPECT_GT(std::stoi(ini.ReadString("Scope", "ReadingsHeight", "0")), 20);
    EXPECT_NE(ini.ReadString("Scope", "LayoutKey", ""), "");

    FirstTracePaint kept;
    open(kept);
    ASSERT_TRUE(kept.Seen);
    EXPECT_FALSE(kept.ControlsIn);
    EXPECT_EQ(kept.Place, settled);
    QTest::qWait(50);
    EXPECT_EQ(place(), settled);
    EXPECT_TRUE(fits());
    EXPECT_TRUE(Find<QWidget>("MeasureGroup")->isVisible());
    // The figures still come, selectable, and the keys still reach the controls.
    ASSERT_TRUE(WaitFor([&] { return Readout("Samples") != "\u2014"; }));
    EXPECT_TRUE(Find<QLabel>("ReadoutSamples")->textInteractionFlags() &
                Qt::TextSelectableByKeyboard);
    QTest::keyClick(Window.get(), Qt::Key_Minus);
    EXPECT_EQ(Find<QComboBox>("SpanBox")->currentText(), QStringLiteral("20 s"));
    Close();
    // Measured again when they came after the trace: the same room.
    EXPECT_EQ(room(), measured);

    struct TRow {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Stored;
        bool ControlsFirst;
    };
    const std::string key = platform::IniFile(SettingsPath()).ReadString("Scope", "LayoutKey", "");
    for (const TRow& row : std::vector<TRow>{
             {"kept for another program or font",
              {{"LayoutKey", "0.0 QWindowsStyle Sans,9"}},
              true},
             {"too narrow for the controls", {{"LayoutKey", key}, {"PanelWidth", "60"}}, false},
             {"none", {{"PanelWidth", "0"}}, true}}) {
        SCOPED_TRACE(row.Name);
        platform::IniFile(SettingsPath()).WriteStrings("Scope", row.Stored);
        FirstTracePaint first;
        open(first);
        ASSERT_TRUE(first.Seen);
        EXPECT_EQ(first.ControlsIn, row.ControlsFirst);
        QTest::qWait(50);
        EXPECT_TRUE(fits());
        EXPECT_EQ(place().height(), settled.height());
        Close();
        // And what they took is kept again.
        EXPECT_EQ(room(), measured);
    }
}

// The toolbar's pictures are drawn at the pixels they are shown at, on a cleared pixmap: at a
// device pixel ratio of 2 a 24-pixel icon is 48 device pixels, and one picture drawn after another
// of the same size holds nothing of the one before.
TEST(ScopeLook, DrawnIconsAreDrawnAtTheDevicePixelsOnClearedPixmaps) {
    const QPixmap pause = DrawnIcon(TPicture::Pause).pixmap(QSize(24, 24), 2.0);
    EXPECT_EQ(pause.size(), QSize(48, 48));
    EXPECT_EQ(pause.devicePixelRatio(), 2.0);
    // Inside the first bar of the pause (x 3 to 6.6, y 2.5 to 13.5 of 16), outside both
    // triangles of the single shot's picture.
    const QPoint probe(14, 39);
    EXPECT_EQ(qAlpha(pause.toImage().pixel(probe)), 255);
    const QImage single = DrawnIcon(TPicture::Single).pixmap(QSize(24, 24), 2.0).toImage();
    EXPECT_EQ(qAlpha(single.pixel(probe)), 0);
    EXPECT_EQ(qAlpha(single.pixel(0, 0)), 0);
}

// Over Qt's Fusion style, the program's style draws a group box's frame from Fusion's own picture
// without the image plugins, where Fusion draws it: the same pixels, with a title or without, with
// a check box or without, at several font sizes.
TEST(ScopeLook, GroupBoxFramesAreFusionsOwn) {
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
    TScopeStyle scope(QStyleFactory::create(QStringLiteral("fusion")));
    const auto render = [](QStyle* style, const QString& title, bool checkable, int points) {
        QGroupBox box(title);
        box.setStyle(style);
        box.setCheckable(checkable);
        QFont font = box.font();
        font.setPointSize(points);
        box.setFont(font);
        box.resize(220, 90);
        QImage image(box.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        box.render(&image);
        return image;
    };
    for (const QString& title : {QStringLiteral("Acquisition"), QString()})
        for (const bool checkable : {false, true})
            for (const int points : {7, 9, 15}) {
                SCOPED_TRACE(title.toStdString() + (checkable ? ", checkable, " : ", ") +
                             std::to_string(points) + " pt");
                const QImage own = render(fusion.get(), title, checkable, points);
                EXPECT_EQ(render(&scope, title, checkable, points), own);
                // Not blank: the frame is there, across the middle of the box.
                int drawn = 0;
                for (int y = 0; y < own.height(); ++y)
                    drawn += own.pixel(110, y) != qRgb(255, 255, 255) ? 1 : 0;
                EXPECT_GT(drawn, 40);
            }
}

// A toolbar across a wide window: over Fusion, the program's style draws Fusion's own pixels, at
// device pixel ratios 1 and 2, and drawing them starts no thread. (Fusion's translucent line
// across it is more than Qt's raster engine draws alone: it starts a pool of threads for it.)
TEST(ScopeLook, WideToolbarsAreFusionsOwnAndStartNoThread) {
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
    TScopeStyle scope(QStyleFactory::create(QStringLiteral("fusion")));
    const auto threads = [] {
        const std::filesystem::directory_iterator tasks("/proc/self/task");
        return std::distance(begin(tasks), end(tasks));
    };
    const auto render = [](QStyle* style, qreal ratio) {
        QMainWindow window;
        QToolBar* tools = window.addToolBar(QStringLiteral("Tools"));
        tools->setStyle(style);
        tools->setMovable(false);
        tools->addAction(QStringLiteral("Stop"));
        window.setCentralWidget(new QWidget);
        window.resize(1180, 300);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QImage image(tools->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::white);
        tools->render(&image);
        return image;
    };
    const auto before = threads();
    const QImage own[] = {render(&scope, 1), render(&scope, 2)};
    EXPECT_EQ(threads(), before);
    EXPECT_EQ(own[0], render(fusion.get(), 1));
    EXPECT_EQ(own[1], render(fusion.get(), 2));
    // Not blank: Fusion's lines are along its foot.
    EXPECT_NE(own[0].pixel(600, own[0].height() - 1), qRgb(255, 255, 255));
}

} // namespace
