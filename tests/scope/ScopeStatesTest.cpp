// The live view's window through every state a user's keys take it to: rolling, stopped, armed,
// in a capture, with the cursors shown or not, cleared, exported and copied, in many orders. After
// every key the trace is painted (as an expose does, whenever another window moves off it) and the
// window and the module are checked against a model of what the keys asked for; each sequence ends
// with the window closed in the state it reached. Run in the sanitizer build too, where a paint of
// anything the window freed is an error.

#include "SampleText.h"
#include "ScopeFixture.h"
#include "TraceView.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

namespace {

using TState = TSourceStatus::TState;

// What a user can do, each by its keys.
enum class TKey {
    Space,         // run or stop; from a capture, back to the rolling trace
    Single,        // T, with the trigger's level where the sine crosses it: a capture follows
    Arm,           // T, with the level beyond the sine: armed, and it stays armed
    Clear,         // Delete
    Cursors,       // C
    CursorRight,   // Right: shows the cursors if they were not
    ExportShown,   // Ctrl+E, through the save dialog
    ExportHistory, // Ctrl+Shift+E
    Copy,          // Ctrl+C
};
constexpr int KeyCount = 9;

const char* KeyName(TKey key) {
    switch (key) {
    case TKey::Space:
        return "Space";
    case TKey::Single:
        return "T (caught)";
    case TKey::Arm:
        return "T (armed)";
    case TKey::Clear:
        return "Delete";
    case TKey::Cursors:
        return "C";
    case TKey::CursorRight:
        return "Right";
    case TKey::ExportShown:
        return "Ctrl+E";
    case TKey::ExportHistory:
        return "Ctrl+Shift+E";
    case TKey::Copy:
        return "Ctrl+C";
    }
    return "?";
}

// What the keys asked for so far: the test's own account, written from the window's manual, not
// from its code.
struct TModel {
    bool Running = true; // the trace starts rolling
    bool Armed = false;
    bool Capture = false;
    bool Cursors = false;
    bool Empty = false; // cleared while stopped: nothing to show or export until the next run

    void Press(TKey key) {
        switch (key) {
        case TKey::Space:
            if (Capture && Running) {
                Capture = false;
                Armed = false;
                break;
            }
            Running = !Running;
            Capture = false;
            Armed = false;
            break;
        case TKey::Single:
            Running = true;
            Armed = false;
            Capture = true;
            break;
        case TKey::Arm:
            Running = true;
            Armed = true;
            break;
        case TKey::Clear:
            Capture = false;
            Armed = false;
            break;
        case TKey::Cursors:
            Cursors = !Cursors;
            break;
        case TKey::CursorRight:
            Cursors = true;
            break;
        case TKey::ExportShown:
        case TKey::ExportHistory:
        case TKey::Copy:
            break;
        }
        if (Running)
            Empty = false;
        else if (key == TKey::Clear)
            Empty = true;
    }

    // The line across the top of the trace, as far as the state decides it.
    std::string Banner() const {
        if (Armed)
            return "Armed: waiting for a rising edge through ";
        if (Capture)
            return "Capture (Space: back to the rolling trace)";
        return Running ? "Rolling" : "Stopped";
    }
};

// A walk through the keys in which every key follows every key (itself too) at least once: a
// de Bruijn sequence of order two, built by always taking the last key not yet taken after the key
// before.
std::vector<TKey> EveryKeyAfterEveryKey() {
    std::set<std::pair<int, int>> taken;
    std::vector<int> walk = {0};
    for (;;) {
        int next = -1;
        for (int key = KeyCount - 1; key >= 0; --key)
            if (!taken.contains({walk.back(), key})) {
                next = key;
                break;
            }
        if (next < 0)
            break;
        taken.insert({walk.back(), next});
        walk.push_back(next);
    }
    std::vector<TKey> keys;
    for (const int key : walk)
        keys.push_back(static_cast<TKey>(key));
    return keys;
}

class ScopeStatesTest : public ScopeWindowTest {
protected:
    void SetUp() override {
        // The sine at 20 Hz, a sample every half millisecond and a span of 200 ms: a capture is
        // caught within a quarter of a second.
        Open({}, 0.0005);
        auto* span = Find<QComboBox>("SpanBox");
        const int wanted = span->findText(QStringLiteral("200 ms"));
        for (int step = 0; step < span->count() && span->currentIndex() != wanted; ++step)
            QTest::keyClick(Window.get(),
                            span->currentIndex() > wanted ? Qt::Key_Plus : Qt::Key_Minus);
        ASSERT_EQ(span->currentIndex(), wanted);
        ASSERT_TRUE(WaitFor([&] { return Window->Kept().Size() >= 100; }));
        Opening = true;
    }

    // The trigger's level by keys, then the keyboard back to the trace, as a click there gives it.
    void SetLevel(const char* volts) {
        QTest::keyClick(Window.get(), Qt::Key_L, Qt::AltModifier);
        QWidget* field = QApplication::focusWidget();
        ASSERT_EQ(field->objectName(), QStringLiteral("LevelBox"));
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QString::fromLatin1(volts));
        QTest::keyClick(field, Qt::Key_Return);
        Window->Trace()->setFocus(Qt::MouseFocusReason);
    }

    // Answers the save dialog with a new name in the folder, or a message box by its button, while
    // the key that opened it waits; what it met is kept.
    void Export(bool whole) {
        const std::string name = Out.Path + "/export-" + std::to_string(++Exports) + ".csv";
        Written.clear();
        Message.clear();
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                edit->setText(QString::fromStdString(name));
                QTest::keyClick(edit, Qt::Key_Return);
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                Message = box->text().toStdString();
                box->accept();
            }
        });
        answer.start(20);
        QTest::keyClick(Window.get(), Qt::Key_E,
                        whole ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);
        answer.stop();
        // The window is active again once its box is gone, as a window manager makes it.
        Window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
        if (std::filesystem::exists(name))
            Written = ReadBytes(name);
    }

    // The first sample of the capture shown, to tell one capture from the next.
    std::optional<double> CaptureStart() const {
        const THistory* capture = Window->Captured();
        if (capture == nullptr || capture->Empty())
            return std::nullopt;
        return capture->At(0).Seconds;
    }

    std::string Banner() const { return Window->Trace()->accessibleDescription().toStdString(); }

    // Every register access the record holds, each "146->244"; the record is cleared.
    std::vector<std::string> TakeAccesses() {
        std::lock_guard lock(Locked.Lock);
        std::vector<std::string> accesses;
        std::stringstream in(TakeBus(Sim));
        // "146->244, 145->12, ..." or nothing.
        for (std::string item; std::getline(in, item, ',');)
            accesses.push_back(item.front() == ' ' ? item.substr(1) : item);
        return accesses;
    }

    // Presses the key, paints the trace and checks the window and the module against the model.
    void Press(TKey key) {
        SCOPED_TRACE(KeyName(key));
        const bool wasRunning = Model.Running;
        const double newestBefore = Window->Kept().Empty() ? -1.0 : Window->Kept().Newest().Seconds;
        const std::optional<double> captureBefore = CaptureStart();
        TTraceView* trace = Window->Trace();
        const std::optional<double> cursorBefore = trace->Cursor(0);
        Model.Press(key);
        switch (key) {
        case TKey::Space:
            QTest::keyClick(Window.get(), Qt::Key_Space);
            break;
        case TKey::Single:
        case TKey::Arm:
            SetLevel(key == TKey::Single ? "0" : "9");
            QTest::keyClick(Window.get(), Qt::Key_T);
            break;
        case TKey::Clear:
            QTest::keyClick(Window.get(), Qt::Key_Delete);
            // Forgotten at once, also what had come but was not drawn yet: stopped, nothing is
            // kept; rolling, only what came after the key.
            if (wasRunning) {
                EXPECT_TRUE(Window->Kept().Empty() || Window->Kept().At(0).Seconds > newestBefore);
            } else {
                EXPECT_TRUE(Window->Kept().Empty()) << Window->Kept().Size();
            }
            EXPECT_EQ(Window->Captured(), nullptr);
            break;
        case TKey::Cursors:
            QTest::keyClick(Window.get(), Qt::Key_C);
            break;
        case TKey::CursorRight:
            QTest::keyClick(Window.get(), Qt::Key_Right);
            ASSERT_TRUE(trace->Cursor(0).has_value());
            // A column to the right, within the trace.
            EXPECT_GE(*trace->Cursor(0), trace->From());
            EXPECT_LE(*trace->Cursor(0), trace->To());
            if (cursorBefore && *cursorBefore >= trace->From() &&
                *cursorBefore + trace->ColumnSeconds() <= trace->To()) {
                EXPECT_NEAR(*trace->Cursor(0) - *cursorBefore, trace->ColumnSeconds(), 1e-9);
            }
            break;
        case TKey::ExportShown:
        case TKey::ExportHistory:
            Export(key == TKey::ExportHistory);
            if (Model.Empty) {
                EXPECT_EQ(Message, "no samples to export");
                EXPECT_EQ(Written, "");
            } else {
                // The command line's columns, a line for each sample: at least one.
                EXPECT_EQ(Message, "");
                EXPECT_EQ(Written.rfind(std::string(ChannelSampleCsvHeader) + "\n", 0), 0u)
                    << Written.substr(0, 80);
                EXPECT_GE(std::count(Written.begin(), Written.end(), '\n'), 2);
            }
            break;
        case TKey::Copy:
            Window->statusBar()->clearMessage();
            QTest::keyClick(Window.get(), Qt::Key_C, Qt::ControlModifier);
            EXPECT_EQ(Window->statusBar()->currentMessage(), QStringLiteral("Picture copied"));
            break;
        }
        // Whatever the state, the trace can be painted now.
        Window->Trace()->repaint();
        if (Model.Capture && key == TKey::Single) {
            ASSERT_TRUE(WaitFor([&] { return CaptureStart() && CaptureStart() != captureBefore; }))
                << Banner();
        }
        const std::string banner = Model.Banner();
        EXPECT_TRUE(WaitFor([&] { return Banner().rfind(banner, 0) == 0; }))
            << Banner() << ", not " << banner;
        EXPECT_EQ(Window->Captured() != nullptr, Model.Capture);
        EXPECT_EQ(trace->Cursor(0).has_value(), Model.Cursors);
        EXPECT_EQ(trace->Cursor(1).has_value(), Model.Cursors);
        Window->Trace()->repaint();

        // The module: a stopped trace leaves it alone, whatever the key did in the window; a
        // rolling one reads it, sample after sample, and sets nothing. What the bus carried is
        // read whole once the trace stops (while it rolls, an access may be half made).
        if (Model.Running) {
            ASSERT_TRUE(WaitFor([&] { return Status().State == TState::Running; }));
            const long long taken = Status().Taken;
            ASSERT_TRUE(WaitFor([&] { return Status().Taken >= taken + 10; }));
            return;
        }
        ASSERT_TRUE(WaitFor([&] { return Status().State == TState::Stopped; }));
        ASSERT_TRUE(Window->SourceOf().WaitIdle(5));
        if (wasRunning) {
            CheckRolled(TakeAccesses());
        } else {
            EXPECT_EQ(TakeAccesses(), std::vector<std::string>{});
        }
    }

    // What the bus carried while the trace rolled: from the window's start, the view's control
    // byte and the module's check; then samples alone, each the identification byte and the
    // count's two halves, and nothing written.
    void CheckRolled(std::vector<std::string> accesses) {
        if (Opening) {
            ASSERT_GE(accesses.size(), 2u);
            EXPECT_EQ(accesses[0], "146<-0");
            EXPECT_EQ(accesses[1], "146->244");
            accesses.erase(accesses.begin(), accesses.begin() + 2);
            Opening = false;
        }
        ASSERT_GE(accesses.size(), 30u);
        ASSERT_EQ(accesses.size() % 3, 0u) << accesses.size();
        for (std::size_t i = 0; i < accesses.size(); i += 3) {
            ASSERT_EQ(accesses[i], "146->244") << i;
            ASSERT_EQ(accesses[i + 1].rfind("145->", 0), 0u) << accesses[i + 1];
            ASSERT_EQ(accesses[i + 2].rfind("144->", 0), 0u) << accesses[i + 2];
        }
    }

    void Play(const std::vector<TKey>& keys) {
        for (const TKey key : keys) {
            Press(key);
            if (HasFatalFailure())
                return;
        }
    }

    // Closes the window in whatever state it is in: the port is released and nothing is left.
    void CloseAndCheck() {
        Close();
        EXPECT_FALSE(Sim.IsOpen());
        if (Model.Running) {
            CheckRolled(TakeAccesses());
        } else {
            EXPECT_EQ(TakeAccesses(), std::vector<std::string>{});
        }
    }

    TModel Model;
    bool Opening = false; // the bus's record holds the window's start
    TemporaryFolder Out;
    int Exports = 0;
    std::string Written;
    std::string Message;
};

// The README's own steps: Single catches a capture, Space goes back to the rolling trace, Space
// stops it.
TEST_F(ScopeStatesTest, SingleThenSpaceGoesBackToTheRollingTrace) {
    Play({TKey::Single, TKey::Space, TKey::Space});
    CloseAndCheck();
}

// The window closes in every state it can be left in.
TEST_F(ScopeStatesTest, ClosesInEveryState) {
    const std::vector<std::pair<const char*, std::vector<TKey>>> rows = {
        {"rolling", {}},
        {"stopped", {TKey::Space}},
        {"armed", {TKey::Arm}},
        {"in a capture, cursors shown", {TKey::Single, TKey::Cursors}},
        {"armed over a capture", {TKey::Single, TKey::Arm}},
        {"stopped and cleared", {TKey::Space, TKey::Clear}},
    };
    bool first = true;
    for (const auto& [name, keys] : rows) {
        SCOPED_TRACE(name);
        if (!first) {
            Model = {};
            SetUp();
        }
        first = false;
        Play(keys);
        CloseAndCheck();
    }
}

// Every key after every other key (and after itself), on one window, in every state the walk
// passes through.
TEST_F(ScopeStatesTest, EveryKeyAfterEveryKey) {
    const std::vector<TKey> walk = EveryKeyAfterEveryKey();
    // The walk's own check: every ordered pair is in it.
    std::set<std::pair<TKey, TKey>> pairs;
    for (std::size_t i = 1; i < walk.size(); ++i)
        pairs.insert({walk[i - 1], walk[i]});
    ASSERT_EQ(pairs.size(), std::size_t{KeyCount * KeyCount});
    Play(walk);
    CloseAndCheck();
}

} // namespace
