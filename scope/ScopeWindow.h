#pragma once

// The live view's window: the trace, the controls that set the module as the tester's window sets
// it (through the source, by tester operations on its thread), the single-shot trigger, two
// cursors, the measurements, export and the status line. It paints from a timer of its own, so a
// slow paint never holds up a sample.

#include "Channels.h"
#include "History.h"
#include "Measurements.h"
#include "Plot.h"
#include "ScopeSettings.h"
#include "Source.h"
#include "Trigger.h"

#include <QMainWindow>
#include <QString>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QDoubleSpinBox;
class QSpinBox;
class QTimer;
class TTraceView;
struct TShownTrace;

class TScopeWindow : public QMainWindow {
    Q_OBJECT

public:
    // The source is started by the window, and shut down when it closes. settingsPath: the user's
    // settings file (empty: none kept); where: the module's place for the title and the pictures.
    TScopeWindow(std::unique_ptr<TScopeSource> source, std::string settingsPath,
                 const QString& captionSuffix = {});
    ~TScopeWindow() override;

    TScopeWindow(const TScopeWindow&) = delete;
    TScopeWindow& operator=(const TScopeWindow&) = delete;

    // What export and copy do, also for tests: empty on success, else why not. whole: the whole
    // kept history, else what the trace shows.
    std::string ExportTo(const std::string& path, bool whole);
    void CopyPicture();

    // Takes what the source has and paints: what the frame timer does.
    void Frame();

    const THistory& Kept() const { return History; }
    const THistory* Captured() const { return Capture.get(); }
    // With a source that scans several channels, one trace each, in the scan's order, trace 0's
    // history Kept(): how many (0 with one input), each one's channel, samples and capture.
    std::size_t TraceCount() const { return Traces.size(); }
    const TChannel& ChannelOf(std::size_t trace) const { return Traces.at(trace).Channel; }
    const THistory& KeptOf(std::size_t trace) const { return *Traces.at(trace).Kept; }
    const THistory* CapturedOf(std::size_t trace) const { return Traces.at(trace).Captured.get(); }
    TScopeSource& SourceOf() { return *Source; }
    TTraceView* Trace() const { return View; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildActions();
    // The trace's place with the strip under it and the panel beside: the room for the controls.
    void BuildFrame();
    void BuildStatusLine();
    // Makes the controls, puts them in and measures the room they take; once.
    void BuildControls();
    // What the controls' room depends on beyond their own code: the program's version, the style
    // and the fonts, as one text.
    std::string LayoutKey() const;
    void ApplySettings();
    void ToggleRun();
    void ArmSingle();
    void CompleteCapture();
    void LeaveCapture();
    void ClearHistory();
    void StepSpan(int steps);
    void SetOutputCount();
    void SetOutputVolts();
    void ShowStatus(const TSourceStatus& status);
    // The output's count and volts in its fields, once the module has them.
    void ShowOutput();
    // The figures over what the trace shows, measured now.
    void ShowMeasurements();
    void ShowMeasured(const TMeasurements& m);
    // Takes the figures measured on their own thread once they are there (or waits for them) and
    // adds the samples held meanwhile.
    void FinishMeasuring(bool wait);
    // Into the history, and to the trigger while it is armed.
    void AddSamples(const std::vector<TScopeSample>& samples);
    void ShowCursors();
    void ExportWithDialog(bool whole);
    // The samples shown (or the whole kept history), as the pictures and the CSV take them.
    const THistory& ShownHistory() const;
    std::pair<std::size_t, std::size_t> ShownIndices(bool whole) const;
    // With several traces: the one a sample belongs to (Traces.size() for none of them), the
    // trace whose range, figures and cursor readings the controls show, and what the view draws.
    std::size_t TraceOf(const TScopeSample& sample) const;
    std::shared_ptr<THistory> SelectedKept() const;
    std::vector<TShownTrace> TracesToShow(bool captured) const;
    // Several traces' samples from..to (view seconds; whole: every kept one) in the order they
    // were taken, and their picture.
    std::vector<TScopeSample> MergedSamples(bool whole) const;
    std::string ExportTraces(const std::string& path, TFileFormat format, bool whole);

    std::unique_ptr<TScopeSource> Source;
    std::string SettingsPath;
    TScopeSettings Settings;
    QString Caption;

    // The kept samples and the capture on the screen, shared with the trace view: it holds what
    // it was given until it is given another, so nothing it may still paint is freed under it.
    std::shared_ptr<THistory> KeptHistory;
    THistory& History; // *KeptHistory, which lives as long as the window
    std::shared_ptr<THistory> Capture;
    // Several channels' traces; empty with one input, whose samples are History's.
    struct TTrace {
        TChannel Channel;
        std::shared_ptr<THistory> Kept;
        std::shared_ptr<THistory> Captured;
    };
    std::vector<TTrace> Traces;
    std::size_t Selected = 0;     // the trace the range box and the figures are of
    std::size_t TriggerTrace = 0; // the trace the trigger watches
    std::optional<TSingleShot> Shot;
    std::optional<double> CaptureFrom;
    std::optional<double> CaptureTo;
    std::optional<double> CaptureEdge;
    std::vector<TScopeSample> Incoming;
    TSourceStatus Status;
    long long StatusRevision = -1;
    double Frozen = 0.0; // the right edge of a stopped trace
    long long Frames = 0;
    long long NextFigures = 0; // the frame at which the figures below the trace are due
    // Over a long history the figures are measured on a thread of their own, so that the trace
    // keeps its frames and the source's buffer is drained meanwhile. That thread reads the history
    // as the window does; nothing changes it until the figures are in: what comes is held.
    struct TMeasured {
        TMeasurements Figures;
        double Cost = 0.0; // seconds
        long long Generation = 0;
    };
    std::future<TMeasured> Measuring;
    std::vector<TScopeSample> Held;
    double MeasureCost = 0.0;        // seconds the last measurement took
    long long MeasureGeneration = 0; // grows when what is shown changes: older figures are dropped
    bool FiguresStale = true; // something changed since the figures below the trace were shown
    bool Closing = false;
    bool WantRun = true; // the operator's last word: run, or stop
    std::optional<std::uint16_t> ShownCount;
    double ShownVolts = 0.0;

    TTraceView* View = nullptr;
    QScrollArea* PanelScroll = nullptr;
    QWidget* Readings = nullptr;
    bool ControlsBuilt = false;
    QTimer* FrameTimer = nullptr;
    QTimer* AttachTimer = nullptr; // started by the trace's first paint, when the room is kept

    QAction* RunAction = nullptr;
    QAction* SingleAction = nullptr;
    QAction* ClearAction = nullptr;
    QAction* CursorsAction = nullptr;
    QAction* ExportViewAction = nullptr;
    QAction* ExportHistoryAction = nullptr;
    QAction* CopyAction = nullptr;
    QAction* QuitAction = nullptr;
    QAction* LongerAction = nullptr;
    QAction* ShorterAction = nullptr;

    QComboBox* ChannelBox = nullptr;
    QComboBox* TriggerChannelBox = nullptr;
    QComboBox* InputBox = nullptr;
    QComboBox* RangeBox = nullptr;
    QComboBox* IntervalBox = nullptr;
    QComboBox* SpanBox = nullptr;
    QComboBox* OutputRangeBox = nullptr;
    QLineEdit* OutputCountEdit = nullptr;
    QLineEdit* OutputVoltsEdit = nullptr;
    QPushButton* SetCountButton = nullptr;
    QPushButton* SetVoltsButton = nullptr;
    QDoubleSpinBox* LevelBox = nullptr;
    QComboBox* EdgeBox = nullptr;
    QSpinBox* PreTriggerBox = nullptr;
    QPushButton* SingleButton = nullptr;
    QComboBox* MeasureOverBox = nullptr;
    std::map<std::string, QLabel*> Readouts;

    QLabel* StateLabel = nullptr;
    QLabel* HoldLabel = nullptr;
    QLabel* CountsLabel = nullptr;
};
