#include "ScopeWindow.h"

#include "FileTarget.h"
#include "Measurements.h"
#include "Plot.h"
#include "SampleText.h"
#include "ScopeLook.h"
#include "TraceView.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDoubleValidator>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QSvgGenerator>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <utility>

namespace {

// The window paints this often; the source samples at its own pace meanwhile.
constexpr int FrameMs = 16;
// The figures below the trace change this many frames apart: often enough to read, not a blur.
constexpr long long MeasureEveryFrames = 8;
// At most this share of the time goes to them: over millions of samples they take tens of
// milliseconds, and are then measured that much less often.
constexpr double MeasureShare = 0.1;
// Figures that took longer than this (a quarter of a frame) are measured next on a thread of
// their own.
constexpr double SlowMeasure = 0.004;

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// "2.4963 V", with a true minus sign.
QString VoltsText(double volts) {
    QString text = Text(FormatVolts(volts)) + QStringLiteral(" V");
    return text.replace(QLatin1Char('-'), QChar(0x2212));
}

// Seconds in the unit that suits them, four significant digits: "12.50 ms", "−3.000 s".
QString SecondsText(double seconds) {
    const double size = std::fabs(seconds);
    QString text;
    if (size != 0.0 && size < 1e-3)
        text = QString::number(seconds * 1e6, 'g', 4) + QStringLiteral(" \u00b5s");
    else if (size != 0.0 && size < 1.0)
        text = QString::number(seconds * 1e3, 'g', 4) + QStringLiteral(" ms");
    else
        text = QString::number(seconds, 'f', size >= 100 ? 1 : 3) + QStringLiteral(" s");
    return text.replace(QLatin1Char('-'), QChar(0x2212));
}

QString HertzText(double hertz) {
    if (hertz >= 1000)
        return QString::number(hertz / 1000, 'f', 4) + QStringLiteral(" kHz");
    return QString::number(hertz, 'f', 4) + QStringLiteral(" Hz");
}

// The theme's icon where the desktop has one, else our own picture of it.
QIcon Icon(const char* name, TPicture fallback) {
    return QIcon::fromTheme(QString::fromLatin1(name), DrawnIcon(fallback));
}

QString RangeText(int range) {
    return QStringLiteral("\u00b1") + QString::fromLatin1(RangeVoltsText[range]) +
           QStringLiteral(" V");
}

// Where in the list the value nearest the given one is.
int NearestIndex(const std::vector<double>& list, double value) {
    const auto at = std::min_element(list.begin(), list.end(), [value](double a, double b) {
        return std::fabs(a - value) < std::fabs(b - value);
    });
    return static_cast<int>(at - list.begin());
}

// The samples each trace keeps: the history's bound shared between the traces of a scan.
std::size_t TraceBound(std::size_t bound, std::size_t channels) {
    return channels > 1 ? std::max<std::size_t>(bound / channels, 1000) : bound;
}

// A trace's channel as the legend, the boxes and the files name it: "144A".
QString ChannelText(const TChannel& channel) {
    return QString::number(channel.Address) +
           (channel.Input == InputB ? QStringLiteral("B") : QStringLiteral("A"));
}

void Name(QWidget* widget, const char* name, const QString& accessible) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setAccessibleName(accessible);
}

} // namespace

TScopeWindow::TScopeWindow(std::unique_ptr<TScopeSource> source, std::string settingsPath,
                           const QString& captionSuffix)
    : Source(std::move(source)), SettingsPath(std::move(settingsPath)),
      Settings(ReadScopeSettings(SettingsPath)), Caption(captionSuffix),
      KeptHistory(std::make_shared<THistory>(
          TraceBound(Settings.HistoryBound, Source->Status().Channels.size()))),
      History(*KeptHistory) {
    // The acquisition starts first: its thread opens the port and takes the first sample while the
    // window is made, so that the first paint has it (see showEvent). Started last, it came after
    // that paint on a busy machine (a new thread waits its turn for a processor), and the trace
    // took a second whole paint of the window.
    Source->Start(true);
    setObjectName(QStringLiteral("ScopeWindow"));
    View = new TTraceView(this);
    Status = Source->Status();
    // A scan of several channels: a trace each, in the scan's order, the history's bound shared
    // between them, so that the view keeps no more samples than with one input.
    if (Status.Channels.size() > 1) {
        const std::size_t bound = TraceBound(Settings.HistoryBound, Status.Channels.size());
        for (const TChannel& channel : Status.Channels)
            Traces.push_back({channel,
                              Traces.empty() ? KeptHistory : std::make_shared<THistory>(bound),
                              nullptr});
    }
    BuildActions();
    BuildFrame();
    BuildStatusLine();
    setWindowTitle(QStringLiteral("KORVAN-12 scope \u2014 ") + Text(Status.Where) + Caption);
    resize(1180, 720);
    if (!Settings.Geometry.empty())
        restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(Settings.Geometry)));
    // What the trace needs before any control: its span (one of those offered) and the range's
    // limits.
    Settings.Span =
        ScopeSpans()[static_cast<std::size_t>(NearestIndex(ScopeSpans(), Settings.Span))];
    View->SetRangeLimit(InputLimitVolts(Status.Range));
    // With the room the controls took at the last start, by the same program and fonts, they are
    // made after the trace's first paint, into that room: the trace is on the screen sooner and
    // nothing moves when they come. Otherwise they are made now, before the window shows. Should
    // they need other room after all (a build of the same version with other controls), they get
    // it when they come: the trace moves once, and the room is kept for the next start.
    const std::string layout = LayoutKey();
    const bool roomKept =
        Settings.PanelWidth > 0 && Settings.ReadingsHeight > 0 && Settings.LayoutKey == layout;
    // The room measured in this run is measured with this key.
    Settings.LayoutKey = layout;
    if (roomKept) {
        PanelScroll->setMinimumWidth(Settings.PanelWidth);
        Readings->setMinimumHeight(Settings.ReadingsHeight);
        AttachTimer = new QTimer(this);
        AttachTimer->setSingleShot(true);
        AttachTimer->setInterval(0);
        connect(AttachTimer, &QTimer::timeout, this, &TScopeWindow::BuildControls);
        View->installEventFilter(this);
    } else {
        BuildControls();
    }

    connect(View, &TTraceView::SpanStep, this, &TScopeWindow::StepSpan);
    connect(View, &TTraceView::CursorsMoved, this, [this] {
        ShowCursors();
        ShowMeasurements();
    });
    FrameTimer = new QTimer(this);
    FrameTimer->setObjectName(QStringLiteral("FrameTimer"));
    FrameTimer->setTimerType(Qt::PreciseTimer);
    connect(FrameTimer, &QTimer::timeout, this, &TScopeWindow::Frame);
    // Until the first sample is drawn the window looks every millisecond, so that the trace
    // starts as soon as there is one; then at the frame rate.
    FrameTimer->start(1);
    View->setFocus();
}

TScopeWindow::~TScopeWindow() {
    if (Measuring.valid())
        Measuring.wait();
    Source->Shutdown();
}

void TScopeWindow::BuildActions() {
    const auto make = [this](const char* name, const QString& text, const QIcon& icon,
                             const QKeySequence& key, const QString& tip) {
        auto* action = new QAction(icon, text, this);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(key);
        action->setToolTip(tip + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) +
                           QStringLiteral(")"));
        action->setStatusTip(tip);
        addAction(action);
        return action;
    };
    RunAction =
        make("RunAction", QStringLiteral("&Stop"), Icon("media-playback-pause", TPicture::Pause),
             QKeySequence(Qt::Key_Space), QStringLiteral("Stop or run the trace"));
    SingleAction =
        make("SingleAction", QStringLiteral("Si&ngle"), Icon("media-record", TPicture::Single),
             QKeySequence(Qt::Key_T), QStringLiteral("Arm the trigger for one capture"));
    ClearAction = make("ClearAction", QStringLiteral("&Clear"), Icon("edit-clear", TPicture::Clear),
                       QKeySequence(Qt::Key_Delete), QStringLiteral("Forget the kept samples"));
    CursorsAction =
        make("CursorsAction", QStringLiteral("C&ursors"), Icon("measure", TPicture::Cursors),
             QKeySequence(Qt::Key_C), QStringLiteral("Show or hide the two cursors"));
    CursorsAction->setCheckable(true);
    ExportViewAction =
        make("ExportViewAction", QStringLiteral("&Export shown\u2026"),
             Icon("document-save-as", TPicture::Save), QKeySequence(Qt::CTRL | Qt::Key_E),
             QStringLiteral("Save what the trace shows as CSV, PNG or SVG"));
    ExportHistoryAction = make("ExportHistoryAction", QStringLiteral("Export &history\u2026"),
                               Icon("document-save", TPicture::SaveAll),
                               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
                               QStringLiteral("Save every kept sample as CSV, PNG or SVG"));
    CopyAction =
        make("CopyAction", QStringLiteral("C&opy picture"), Icon("edit-copy", TPicture::Copy),
             QKeySequence::Copy, QStringLiteral("Copy the picture of the trace"));
    QuitAction =
        make("QuitAction", QStringLiteral("&Quit"), Icon("application-exit", TPicture::Quit),
             QKeySequence::Quit, QStringLiteral("Release the port and close"));
    LongerAction =
        make("LongerAction", QStringLiteral("&Longer span"), Icon("zoom-out", TPicture::Longer),
             QKeySequence(Qt::Key_Minus), QStringLiteral("Show a longer time"));
    ShorterAction =
        make("ShorterAction", QStringLiteral("S&horter span"), Icon("zoom-in", TPicture::Shorter),
             QKeySequence(Qt::Key_Plus), QStringLiteral("Show a shorter time"));
    ShorterAction->setShortcuts({QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal)});

    // The cursors by keyboard: 1 and 2 choose one, the arrows move it (a column, or ten).
    const auto cursorKey = [this](const char* name, const QKeySequence& key, auto slot) {
        auto* action = new QAction(this);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(key);
        connect(action, &QAction::triggered, this, slot);
        addAction(action);
    };
    const auto step = [this](int columns) {
        if (!CursorsAction->isChecked())
            CursorsAction->trigger();
        View->StepCursor(columns);
    };
    cursorKey("CursorOne", QKeySequence(Qt::Key_1), [this] { View->SetActiveCursor(0); });
    cursorKey("CursorTwo", QKeySequence(Qt::Key_2), [this] { View->SetActiveCursor(1); });
    cursorKey("CursorLeft", QKeySequence(Qt::Key_Left), [step] { step(-1); });
    cursorKey("CursorRight", QKeySequence(Qt::Key_Right), [step] { step(1); });
    cursorKey("CursorFarLeft", QKeySequence(Qt::SHIFT | Qt::Key_Left), [step] { step(-10); });
    cursorKey("CursorFarRight", QKeySequence(Qt::SHIFT | Qt::Key_Right), [step] { step(10); });

    connect(RunAction, &QAction::triggered, this, &TScopeWindow::ToggleRun);
    connect(SingleAction, &QAction::triggered, this, &TScopeWindow::ArmSingle);
    connect(ClearAction, &QAction::triggered, this, &TScopeWindow::ClearHistory);
    connect(CursorsAction, &QAction::toggled, this, [this](bool on) {
        if (on) {
            const double span = View->To() - View->From();
            View->SetCursor(0, View->From() + span * 0.25);
            View->SetCursor(1, View->From() + span * 0.75);
        } else {
            View->SetCursor(0, std::nullopt);
            View->SetCursor(1, std::nullopt);
        }
        if (ControlsBuilt)
            MeasureOverBox->setCurrentIndex(on ? 1 : 0);
    });
    connect(ExportViewAction, &QAction::triggered, this, [this] { ExportWithDialog(false); });
    connect(ExportHistoryAction, &QAction::triggered, this, [this] { ExportWithDialog(true); });
    connect(CopyAction, &QAction::triggered, this, &TScopeWindow::CopyPicture);
    connect(QuitAction, &QAction::triggered, this, &QWidget::close);
    connect(LongerAction, &QAction::triggered, this, [this] { StepSpan(1); });
    connect(ShorterAction, &QAction::triggered, this, [this] { StepSpan(-1); });

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addActions({ExportViewAction, ExportHistoryAction, CopyAction});
    file->addSeparator();
    file->addAction(QuitAction);
    QMenu* acquire = menuBar()->addMenu(QStringLiteral("&Acquire"));
    acquire->addActions({RunAction, SingleAction, ClearAction});
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->addActions({CursorsAction, LongerAction, ShorterAction});

    QToolBar* tools = addToolBar(QStringLiteral("Tools"));
    tools->setObjectName(QStringLiteral("Toolbar"));
    tools->setAccessibleName(QStringLiteral("Toolbar"));
    tools->setMovable(false);
    tools->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tools->addActions({RunAction, SingleAction, ClearAction});
    tools->addSeparator();
    tools->addActions({CursorsAction, ShorterAction, LongerAction});
    tools->addSeparator();
    tools->addActions({ExportViewAction, CopyAction});
}

void TScopeWindow::BuildFrame() {
    // The window's frame, which the controls go into: the trace with the strip under it, and
    // the panel's scroll area beside them.
    Readings = new QWidget;
    Readings->setObjectName(QStringLiteral("Readings"));
    auto* strip = new QHBoxLayout(Readings);
    strip->setContentsMargins(0, 4, 0, 0);
    auto* left = new QWidget;
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->addWidget(View, 1);
    leftColumn->addWidget(Readings);

    PanelScroll = new QScrollArea;
    PanelScroll->setObjectName(QStringLiteral("PanelScroll"));
    PanelScroll->setWidgetResizable(true);
    PanelScroll->setFrameShape(QFrame::NoFrame);
    PanelScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* splitter = new QSplitter;
    splitter->setObjectName(QStringLiteral("Splitter"));
    splitter->addWidget(left);
    splitter->addWidget(PanelScroll);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setCollapsible(0, false);
    setCentralWidget(splitter);
}

void TScopeWindow::BuildControls() {
    if (ControlsBuilt)
        return;
    ControlsBuilt = true;
    // Made whole, then put in: nothing of them is laid out or painted before.
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("Panel"));
    auto* column = new QVBoxLayout(panel);
    const auto group = [column](const char* name, const QString& title) {
        auto* box = new QGroupBox(title);
        box->setObjectName(QString::fromLatin1(name));
        box->setAccessibleName(QString(title).remove(QLatin1Char('&')));
        auto* form = new QFormLayout(box);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        column->addWidget(box);
        return form;
    };
    // A label's letter (Alt and it) takes the keyboard to its field.
    const auto row = [](QFormLayout* form, const QString& label, QWidget* field,
                        QWidget* buddy = nullptr) {
        auto* caption = new QLabel(label);
        caption->setBuddy(buddy != nullptr ? buddy : field);
        form->addRow(caption, field);
    };

    QFormLayout* input = group("AcquisitionGroup", QStringLiteral("Acquisition"));
    if (!Traces.empty()) {
        // The trace whose range the range box sets and whose figures and cursor readings the
        // strip shows.
        ChannelBox = new QComboBox;
        Name(ChannelBox, "ChannelBox", QStringLiteral("Channel"));
        for (const TTrace& trace : Traces)
            ChannelBox->addItem(ChannelText(trace.Channel));
        row(input, QStringLiteral("C&hannel"), ChannelBox);
    }
    InputBox = new QComboBox;
    Name(InputBox, "InputBox", QStringLiteral("Input"));
    InputBox->addItems({QStringLiteral("A"), QStringLiteral("B (the output's loopback)")});
    row(input, QStringLiteral("&Input"), InputBox);
    // Each channel of a scan names its input.
    InputBox->setEnabled(Traces.empty());
    RangeBox = new QComboBox;
    Name(RangeBox, "RangeBox", QStringLiteral("Input range"));
    for (int range = 0; range < 4; ++range)
        RangeBox->addItem(RangeText(range));
    row(input, QStringLiteral("Ra&nge"), RangeBox);
    // A server's scan holds its channels' ranges: the box shows the chosen one's, as read.
    RangeBox->setEnabled(Traces.empty() || !Status.Remote);
    IntervalBox = new QComboBox;
    Name(IntervalBox, "IntervalBox", QStringLiteral("Sample interval"));
    for (const double interval : ScopeIntervals())
        IntervalBox->addItem(Text(DurationText(interval)));
    row(input, QStringLiteral("Int&erval"), IntervalBox);
    SpanBox = new QComboBox;
    Name(SpanBox, "SpanBox", QStringLiteral("Span"));
    for (const double span : ScopeSpans())
        SpanBox->addItem(Text(DurationText(span)));
    row(input, QStringLiteral("&Span"), SpanBox);

    QFormLayout* output = group("OutputGroup", QStringLiteral("Output"));
    OutputRangeBox = new QComboBox;
    Name(OutputRangeBox, "OutputRangeBox", QStringLiteral("Output range"));
    for (int range = 0; range < 4; ++range)
        OutputRangeBox->addItem(RangeText(range));
    row(output, QStringLiteral("Output &range"), OutputRangeBox);
    auto* countRow = new QWidget;
    auto* countLine = new QHBoxLayout(countRow);
    countLine->setContentsMargins(0, 0, 0, 0);
    OutputCountEdit = new QLineEdit(QStringLiteral("2048"));
    Name(OutputCountEdit, "OutputCountEdit", QStringLiteral("Output count"));
    OutputCountEdit->setValidator(new QIntValidator(0, CountMax, OutputCountEdit));
    SetCountButton = new QPushButton(QStringLiteral("Set"));
    Name(SetCountButton, "SetCountButton", QStringLiteral("Set output count"));
    countLine->addWidget(OutputCountEdit, 1);
    countLine->addWidget(SetCountButton);
    row(output, QStringLiteral("C&ount"), countRow, OutputCountEdit);
    auto* voltsRow = new QWidget;
    auto* voltsLine = new QHBoxLayout(voltsRow);
    voltsLine->setContentsMargins(0, 0, 0, 0);
    OutputVoltsEdit = new QLineEdit(QStringLiteral("0.0000"));
    Name(OutputVoltsEdit, "OutputVoltsEdit", QStringLiteral("Output volts"));
    auto* voltsValidator = new QDoubleValidator(-10.0, 10.0, 4, OutputVoltsEdit);
    voltsValidator->setLocale(QLocale::c());
    voltsValidator->setNotation(QDoubleValidator::StandardNotation);
    OutputVoltsEdit->setValidator(voltsValidator);
    SetVoltsButton = new QPushButton(QStringLiteral("Set"));
    Name(SetVoltsButton, "SetVoltsButton", QStringLiteral("Set output volts"));
    voltsLine->addWidget(OutputVoltsEdit, 1);
    voltsLine->addWidget(SetVoltsButton);
    row(output, QStringLiteral("Vol&ts"), voltsRow, OutputVoltsEdit);

    QFormLayout* trigger = group("TriggerGroup", QStringLiteral("Trigger"));
    if (!Traces.empty()) {
        TriggerChannelBox = new QComboBox;
        Name(TriggerChannelBox, "TriggerChannelBox", QStringLiteral("Trigger channel"));
        for (const TTrace& trace : Traces)
            TriggerChannelBox->addItem(ChannelText(trace.Channel));
        row(trigger, QStringLiteral("Tri&gger on"), TriggerChannelBox);
    }
    LevelBox = new QDoubleSpinBox;
    Name(LevelBox, "LevelBox", QStringLiteral("Trigger level"));
    LevelBox->setRange(-10.0, 10.0);
    LevelBox->setDecimals(3);
    LevelBox->setSingleStep(0.1);
    LevelBox->setSuffix(QStringLiteral(" V"));
    row(trigger, QStringLiteral("&Level"), LevelBox);
    EdgeBox = new QComboBox;
    Name(EdgeBox, "EdgeBox", QStringLiteral("Trigger edge"));
    EdgeBox->addItems({QStringLiteral("rising"), QStringLiteral("falling")});
    row(trigger, QStringLiteral("E&dge"), EdgeBox);
    PreTriggerBox = new QSpinBox;
    Name(PreTriggerBox, "PreTriggerBox", QStringLiteral("Pre-trigger share"));
    PreTriggerBox->setRange(0, 100);
    PreTriggerBox->setSingleStep(5);
    PreTriggerBox->setSuffix(QStringLiteral(" %"));
    row(trigger, QStringLiteral("&Pre-trigger"), PreTriggerBox);
    SingleButton = new QPushButton(SingleAction->icon(), QStringLiteral("Single (T)"));
    Name(SingleButton, "SingleButton", QStringLiteral("Single capture"));
    trigger->addRow(SingleButton);

    // A box of captions and their values, in a grid.
    const auto readings = [](const char* name, const QString& title) {
        auto* box = new QGroupBox(title);
        box->setObjectName(QString::fromLatin1(name));
        box->setAccessibleName(title);
        auto* layout = new QGridLayout(box);
        layout->setHorizontalSpacing(10);
        layout->setVerticalSpacing(2);
        return std::pair{box, layout};
    };
    // The cursors' readings beside the controls that move them.
    const auto [cursorBox, cursors] = readings("CursorGroup", QStringLiteral("Cursors"));
    column->addWidget(cursorBox);
    column->addStretch(1);

    // The strip fills two rows, column after column; the cursors' box two columns, row after row.
    // A value's face and selection are given below, once all of them are made.
    const auto readout = [this](QGridLayout* layout, int at, const char* key, const QString& label,
                                bool byRows = false) {
        auto* caption = new QLabel(label);
        auto* value = new QLabel(QStringLiteral("\u2014"));
        // No name of its own: a screen reader says the value, after the caption that labels it.
        value->setObjectName(QStringLiteral("Readout") + QString::fromLatin1(key));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        caption->setBuddy(value);
        const int line = byRows ? at / 2 : at % 2;
        const int pair = byRows ? at % 2 : at / 2;
        layout->addWidget(caption, line, pair * 2);
        layout->addWidget(value, line, pair * 2 + 1);
        Readouts[key] = value;
    };
    // Under the trace, as a bench scope shows them: the figures over the span or the cursors.
    const auto [measureBox, measure] = readings("MeasureGroup", QStringLiteral("Measurements"));
    MeasureOverBox = new QComboBox;
    Name(MeasureOverBox, "MeasureOverBox", QStringLiteral("Measure over"));
    MeasureOverBox->addItems(
        {QStringLiteral("the shown span"), QStringLiteral("between the cursors")});
    auto* overLabel = new QLabel(QStringLiteral("&Measure over"));
    overLabel->setBuddy(MeasureOverBox);
    measure->addWidget(overLabel, 0, 0);
    measure->addWidget(MeasureOverBox, 1, 0);
    readout(measure, 2, "Frequency", QStringLiteral("Frequency"));
    readout(measure, 3, "Period", QStringLiteral("Period"));
    readout(measure, 4, "PeakToPeak", QStringLiteral("Peak to peak"));
    readout(measure, 5, "Rms", QStringLiteral("RMS"));
    readout(measure, 6, "Mean", QStringLiteral("Mean"));
    readout(measure, 7, "Samples", QStringLiteral("Samples"));
    readout(measure, 8, "Min", QStringLiteral("Minimum"));
    readout(measure, 9, "Max", QStringLiteral("Maximum"));
    readout(cursors, 0, "T1", QStringLiteral("Time 1"), true);
    readout(cursors, 1, "V1", QStringLiteral("Volts 1"), true);
    readout(cursors, 2, "T2", QStringLiteral("Time 2"), true);
    readout(cursors, 3, "V2", QStringLiteral("Volts 2"), true);
    readout(cursors, 4, "Dt", QStringLiteral("\u0394 time"), true);
    readout(cursors, 5, "Dv", QStringLiteral("\u0394 volts"), true);
    readout(cursors, 6, "InverseDt", QStringLiteral("1/\u0394 time"), true);

    // Each control's change goes to the module (through the source) or to the view at once.
    connect(InputBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        Settings.Input = static_cast<TInput>(index);
        Source->Send({TScopeCommand::TKind::Input, Settings.Input});
    });
    connect(RangeBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        TScopeCommand command{TScopeCommand::TKind::Range};
        command.Range = static_cast<TRange>(index);
        if (!Traces.empty()) {
            // The chosen channel's range; the stored range is the one input's.
            Traces[Selected].Channel.Range = command.Range;
            command.Channel = Selected;
            Source->Send(command);
            return;
        }
        Settings.Range = command.Range;
        Source->Send(command);
        View->SetRangeLimit(InputLimitVolts(Settings.Range));
    });
    if (ChannelBox != nullptr)
        connect(ChannelBox, &QComboBox::currentIndexChanged, this, [this](int index) {
            Selected = static_cast<std::size_t>(std::max(index, 0));
            const QSignalBlocker ranges(RangeBox);
            RangeBox->setCurrentIndex(Traces[Selected].Channel.Range);
            ShowMeasurements();
            ShowCursors();
        });
    if (TriggerChannelBox != nullptr)
        connect(TriggerChannelBox, &QComboBox::currentIndexChanged, this, [this](int index) {
            TriggerTrace = static_cast<std::size_t>(std::max(index, 0));
            // An armed trigger watches the channel now chosen, from the next of its samples.
            if (Shot)
                ArmSingle();
        });
    connect(IntervalBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        Settings.Interval = ScopeIntervals()[static_cast<std::size_t>(index)];
        TScopeCommand command{TScopeCommand::TKind::Interval};
        command.Value = Settings.Interval;
        Source->Send(command);
    });
    connect(SpanBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        Settings.Span = ScopeSpans()[static_cast<std::size_t>(index)];
        if (!Capture)
            Frame();
    });
    connect(OutputRangeBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        Settings.OutputRange = static_cast<TRange>(index);
        TScopeCommand command{TScopeCommand::TKind::OutputRange};
        command.Range = Settings.OutputRange;
        Source->Send(command);
    });
    connect(SetCountButton, &QPushButton::clicked, this, &TScopeWindow::SetOutputCount);
    connect(OutputCountEdit, &QLineEdit::returnPressed, this, &TScopeWindow::SetOutputCount);
    connect(SetVoltsButton, &QPushButton::clicked, this, &TScopeWindow::SetOutputVolts);
    connect(OutputVoltsEdit, &QLineEdit::returnPressed, this, &TScopeWindow::SetOutputVolts);
    connect(LevelBox, &QDoubleSpinBox::valueChanged, this, [this](double volts) {
        Settings.Trigger.Level = volts;
        if (Shot)
            View->SetTrigger(Settings.Trigger, std::nullopt);
    });
    connect(EdgeBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        Settings.Trigger.Edge = index == 1 ? TEdge::Falling : TEdge::Rising;
    });
    connect(PreTriggerBox, &QSpinBox::valueChanged, this,
            [this](int percent) { Settings.PreTrigger = percent / 100.0; });
    connect(SingleButton, &QPushButton::clicked, this, &TScopeWindow::ArmSingle);
    connect(MeasureOverBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index == 1 && !CursorsAction->isChecked())
            CursorsAction->setChecked(true);
        ShowMeasurements();
    });

    // The figures' values: in a fixed-pitch face, each as wide as the widest it shows, and
    // selectable to be copied, in that order: a selectable label is a text document of its own,
    // which a change of face lays out again.
    QFont mono = font();
    mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    const int readoutWidth = QFontMetrics(mono).horizontalAdvance(QStringLiteral("\u22129.9999 V"));
    for (const auto& [key, value] : Readouts) {
        value->setFont(mono);
        value->setMinimumWidth(readoutWidth);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    ApplySettings();
    PanelScroll->setWidget(panel);
    Readings->layout()->addWidget(measureBox);
    // Shown now, not when the event loop comes round, so that the room below counts it.
    measureBox->show();
    // The room they take, kept for the next start. The panel's is a little wider than its
    // controls, for the scroll bar a short window shows.
    Settings.PanelWidth = PanelScroll->widget()->sizeHint().width() + 24;
    Settings.ReadingsHeight = Readings->sizeHint().height();
    PanelScroll->setMinimumWidth(Settings.PanelWidth);
    Readings->setMinimumHeight(0);
    // What the window shows meanwhile.
    ShowOutput();
    ShowMeasurements();
    ShowCursors();
}

std::string TScopeWindow::LayoutKey() const {
    const QString key = QStringLiteral(KORVAN_VERSION " ") +
                        QString::fromLatin1(style()->metaObject()->className()) + QLatin1Char(' ') +
                        font().key() + QLatin1Char(' ') + QString::number(fontMetrics().height());
    return key.toStdString();
}

bool TScopeWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == View && event->type() == QEvent::Paint) {
        View->removeEventFilter(this);
        // Once this paint is on the screen.
        AttachTimer->start();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TScopeWindow::BuildStatusLine() {
    // Their texts are their accessible names: what a screen reader says is what they show.
    StateLabel = new QLabel;
    StateLabel->setObjectName(QStringLiteral("StateLabel"));
    HoldLabel = new QLabel;
    HoldLabel->setObjectName(QStringLiteral("HoldLabel"));
    CountsLabel = new QLabel;
    CountsLabel->setObjectName(QStringLiteral("CountsLabel"));
    statusBar()->setObjectName(QStringLiteral("StatusLine"));
    statusBar()->addWidget(StateLabel);
    statusBar()->addWidget(HoldLabel, 1);
    statusBar()->addPermanentWidget(CountsLabel);
}

void TScopeWindow::ApplySettings() {
    // The window's own starting values: sent to the source before it starts, as one control
    // byte, so nothing reaches the module twice.
    const QSignalBlocker blocks[] = {
        QSignalBlocker(InputBox), QSignalBlocker(RangeBox),       QSignalBlocker(IntervalBox),
        QSignalBlocker(SpanBox),  QSignalBlocker(OutputRangeBox), QSignalBlocker(LevelBox),
        QSignalBlocker(EdgeBox),  QSignalBlocker(PreTriggerBox),  QSignalBlocker(MeasureOverBox)};
    InputBox->setCurrentIndex(Status.Input);
    RangeBox->setCurrentIndex(Traces.empty() ? Status.Range : Traces[Selected].Channel.Range);
    OutputRangeBox->setCurrentIndex(Status.OutputRange);
    IntervalBox->setCurrentIndex(NearestIndex(ScopeIntervals(), Status.Interval));
    SpanBox->setCurrentIndex(NearestIndex(ScopeSpans(), Settings.Span));
    LevelBox->setValue(Settings.Trigger.Level);
    EdgeBox->setCurrentIndex(Settings.Trigger.Edge == TEdge::Falling ? 1 : 0);
    PreTriggerBox->setValue(static_cast<int>(std::lround(Settings.PreTrigger * 100)));
    MeasureOverBox->setCurrentIndex(CursorsAction->isChecked() ? 1 : 0);
}

void TScopeWindow::ToggleRun() {
    if (Capture && WantRun) {
        // From a capture back to the rolling trace.
        LeaveCapture();
        return;
    }
    // What the operator asked for last, not what the source last said: a key pressed before the
    // first sample arrived still stops the trace. While the port (or the server) is waited for,
    // Run asks for the trace once it is back.
    WantRun = !WantRun || Status.State == TSourceStatus::TState::Unavailable;
    if (!WantRun)
        Frozen = Source->Now();
    LeaveCapture();
    Source->Send({WantRun ? TScopeCommand::TKind::Run : TScopeCommand::TKind::Stop});
}

void TScopeWindow::ArmSingle() {
    TTriggerSettings trigger = Settings.Trigger;
    // A fiftieth of the range: more than the converter's noise, far less than a signal's swing.
    trigger.Hysteresis =
        InputLimitVolts(Traces.empty() ? Settings.Range : Traces[TriggerTrace].Channel.Range) /
        50.0;
    Shot.emplace(trigger, Settings.Span, Settings.PreTrigger);
    View->SetTrigger(trigger, CaptureEdge);
    if (!WantRun || Status.State != TSourceStatus::TState::Running) {
        WantRun = true;
        Source->Send({TScopeCommand::TKind::Run});
    }
    Frame();
}

void TScopeWindow::CompleteCapture() {
    const double from = Shot->From();
    const double to = Shot->To();
    const auto copy = [from, to](const THistory& kept) {
        const std::size_t begin = kept.FirstAtOrAfter(from);
        const std::size_t end = kept.FirstAtOrAfter(std::nextafter(to, 1e300));
        auto captured = std::make_shared<THistory>(std::max<std::size_t>(end - begin, 1));
        for (std::size_t i = begin; i < end; ++i)
            captured->Add(kept.At(i));
        return captured;
    };
    // Every trace over the same seconds around the one edge.
    for (TTrace& trace : Traces)
        trace.Captured = copy(*trace.Kept);
    Capture = Traces.empty() ? copy(History) : Traces.front().Captured;
    ++MeasureGeneration;
    CaptureFrom = from;
    CaptureTo = to;
    CaptureEdge = Shot->EdgeTime();
    View->SetTrigger(Shot->EdgeTime() ? std::optional(Settings.Trigger) : std::nullopt,
                     CaptureEdge);
    Shot.reset();
    if (CursorsAction->isChecked()) {
        View->SetCursor(0, from + (to - from) * 0.25);
        View->SetCursor(1, from + (to - from) * 0.75);
    }
}

void TScopeWindow::LeaveCapture() {
    ++MeasureGeneration;
    Capture.reset();
    for (TTrace& trace : Traces)
        trace.Captured.reset();
    Shot.reset();
    CaptureFrom.reset();
    CaptureTo.reset();
    CaptureEdge.reset();
    View->SetTrigger(std::nullopt, std::nullopt);
}

void TScopeWindow::ClearHistory() {
    // Nothing may read the history while it is cleared. What came before the key but was not
    // drawn yet is forgotten with the rest.
    FinishMeasuring(true);
    Incoming.clear();
    Source->Drain(Incoming);
    History.Clear();
    for (TTrace& trace : Traces)
        trace.Kept->Clear();
    LeaveCapture();
    Frame();
}

void TScopeWindow::StepSpan(int steps) {
    BuildControls(); // a key before they came brings them now
    const int count = SpanBox->count();
    SpanBox->setCurrentIndex(std::clamp(SpanBox->currentIndex() + steps, 0, count - 1));
}

void TScopeWindow::SetOutputCount() {
    const int count = OutputCountEdit->text().toInt();
    TScopeCommand command{TScopeCommand::TKind::OutputCount};
    command.Count = static_cast<std::uint16_t>(std::clamp(count, 0, static_cast<int>(CountMax)));
    Source->Send(command);
}

void TScopeWindow::SetOutputVolts() {
    bool number = false;
    const double volts = QLocale::c().toDouble(OutputVoltsEdit->text(), &number);
    if (!number)
        return;
    TScopeCommand command{TScopeCommand::TKind::OutputVolts};
    command.Value = volts;
    Source->Send(command);
}

void TScopeWindow::AddSamples(const std::vector<TScopeSample>& samples) {
    for (const TScopeSample& sample : samples) {
        if (Traces.empty()) {
            History.Add(sample);
            if (Shot && Shot->Feed(sample))
                CompleteCapture();
            continue;
        }
        // Each reading on its own channel's trace; one of a channel the view does not show (a
        // server's run over others) on none.
        const std::size_t trace = TraceOf(sample);
        if (trace == Traces.size())
            continue;
        Traces[trace].Kept->Add(sample);
        // A server's run says each reading's range: the trace shows the latest.
        if (Status.Remote && Traces[trace].Channel.Range != sample.Range) {
            Traces[trace].Channel.Range = sample.Range;
            if (ControlsBuilt && trace == Selected) {
                const QSignalBlocker ranges(RangeBox);
                RangeBox->setCurrentIndex(sample.Range);
            }
        }
        if (Shot && trace == TriggerTrace && Shot->Feed(sample))
            CompleteCapture();
    }
}

void TScopeWindow::FinishMeasuring(bool wait) {
    if (!Measuring.valid() ||
        (!wait && Measuring.wait_for(std::chrono::seconds(0)) != std::future_status::ready))
        return;
    const TMeasured measured = Measuring.get();
    MeasureCost = measured.Cost;
    if (measured.Generation == MeasureGeneration)
        ShowMeasured(measured.Figures);
    std::vector<TScopeSample> held;
    held.swap(Held);
    AddSamples(held);
    FiguresStale = FiguresStale || !held.empty();
}

void TScopeWindow::Frame() {
    Incoming.clear();
    Source->Drain(Incoming);
    FinishMeasuring(false);
    if (Measuring.valid())
        Held.insert(Held.end(), Incoming.begin(), Incoming.end());
    else
        AddSamples(Incoming);
    if (FrameTimer->interval() != FrameMs && (!History.Empty() || Frames > 500))
        FrameTimer->setInterval(FrameMs);
    const TSourceStatus status = Source->Status();
    // Whatever the figures below the trace are taken from: the samples, the status, what the
    // trace shows.
    bool changed = !Incoming.empty() || status.Revision != StatusRevision;
    if (status.Revision != StatusRevision)
        ShowStatus(status);

    if (Capture) {
        const double zero = CaptureEdge.value_or(*CaptureFrom);
        changed = (Traces.empty()
                       ? View->Show(Capture, *CaptureFrom, *CaptureTo, zero)
                       : View->ShowTraces(TracesToShow(true), *CaptureFrom, *CaptureTo, zero)) ||
                  changed;
    } else {
        const bool rolling = Status.State == TSourceStatus::TState::Running;
        double right = rolling ? Source->Now() : Frozen;
        bool empty = History.Empty();
        if (!rolling && !History.Empty())
            right = std::max(right, History.Newest().Seconds);
        for (const TTrace& trace : Traces)
            if (!trace.Kept->Empty()) {
                empty = false;
                if (!rolling)
                    right = std::max(right, trace.Kept->Newest().Seconds);
            }
        if (!rolling && empty)
            right = Settings.Span;
        changed = (Traces.empty() ? View->Show(KeptHistory, right - Settings.Span, right, right)
                                  : View->ShowTraces(TracesToShow(false), right - Settings.Span,
                                                     right, right)) ||
                  changed;
    }
    FiguresStale = FiguresStale || changed;
    if (Shot)
        View->SetBanner(
            QStringLiteral("Armed: waiting for a %1 edge through %2")
                    .arg(Settings.Trigger.Edge == TEdge::Rising ? QStringLiteral("rising")
                                                                : QStringLiteral("falling"))
                    .arg(VoltsText(Settings.Trigger.Level)) +
                (Traces.empty()
                     ? QString()
                     : QStringLiteral(" on ") + ChannelText(Traces[TriggerTrace].Channel)),
            false);
    else if (Capture)
        View->SetBanner(QStringLiteral("Capture (Space: back to the rolling trace)"), false);
    else if (Status.State == TSourceStatus::TState::Stopped)
        View->SetBanner(QStringLiteral("Stopped"), false);
    else if (Status.State == TSourceStatus::TState::Running)
        View->SetBanner({}, false);
    // Nothing is measured again, and nothing painted, while nothing changes.
    if (++Frames >= NextFigures && FiguresStale && !Measuring.valid()) {
        FiguresStale = false;
        const auto started = std::chrono::steady_clock::now();
        if (!Capture && ControlsBuilt && MeasureCost > SlowMeasure) {
            const std::pair<std::size_t, std::size_t> shown = ShownIndices(false);
            std::shared_ptr<const THistory> history = SelectedKept();
            Measuring = std::async(std::launch::async, [history = std::move(history), shown,
                                                        generation = MeasureGeneration] {
                const auto from = std::chrono::steady_clock::now();
                TMeasured measured{Measure(*history, shown.first, shown.second)};
                measured.Cost =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
                measured.Generation = generation;
                return measured;
            });
        } else {
            ShowMeasurements();
        }
        ShowCursors();
        std::size_t kept = Traces.empty() ? History.Size() : 0;
        for (const TTrace& trace : Traces)
            kept += trace.Kept->Size();
        CountsLabel->setText(QStringLiteral("%1 kept of %2 taken \u00b7 %3 gaps \u00b7 %4 lost")
                                 .arg(kept)
                                 .arg(Status.Taken)
                                 .arg(Status.Gaps)
                                 .arg(Status.Lost));
        const double cost = std::max(
            MeasureCost,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        NextFigures =
            Frames +
            std::max(MeasureEveryFrames,
                     static_cast<long long>(std::ceil(cost / MeasureShare * 1000.0 / FrameMs)));
    }
}

void TScopeWindow::ShowStatus(const TSourceStatus& status) {
    using TState = TSourceStatus::TState;
    const bool wasRunning = Status.State == TState::Running;
    Status = status;
    StatusRevision = status.Revision;
    // Another client of the server may change the input, the ranges or the output: the boxes and
    // the scale show what the module measures and gives, and change nothing back.
    if (ControlsBuilt && status.Remote &&
        (InputBox->currentIndex() != status.Input || RangeBox->currentIndex() != status.Range ||
         OutputRangeBox->currentIndex() != status.OutputRange)) {
        const QSignalBlocker inputs(InputBox);
        const QSignalBlocker ranges(RangeBox);
        const QSignalBlocker outputs(OutputRangeBox);
        InputBox->setCurrentIndex(status.Input);
        RangeBox->setCurrentIndex(status.Range);
        OutputRangeBox->setCurrentIndex(status.OutputRange);
        View->SetRangeLimit(InputLimitVolts(status.Range));
    }
    if (!Traces.empty() && !status.Remote && status.Channels.size() == Traces.size()) {
        // The ranges the source scans at, which another client of a server may change too.
        for (std::size_t i = 0; i < Traces.size(); ++i)
            Traces[i].Channel.Range = status.Channels[i].Range;
        if (ControlsBuilt && RangeBox->currentIndex() != Traces[Selected].Channel.Range) {
            const QSignalBlocker ranges(RangeBox);
            RangeBox->setCurrentIndex(Traces[Selected].Channel.Range);
        }
    }
    if (wasRunning && status.State != TState::Running) {
        Frozen = Source->Now();
        // The figures of a trace just stopped are due at once, however long they took before.
        NextFigures = 0;
    }
    QString state;
    switch (status.State) {
    case TState::Starting:
        state = QStringLiteral("Starting");
        break;
    case TState::Running:
        state = QStringLiteral("Running");
        break;
    case TState::Stopped:
        state = QStringLiteral("Stopped");
        break;
    case TState::Lost:
        state = QStringLiteral("Lost");
        break;
    case TState::Unavailable:
        state = QStringLiteral("Not open");
        break;
    }
    StateLabel->setText(state);
    RunAction->setText(status.State == TState::Running || status.State == TState::Lost
                           ? QStringLiteral("&Stop")
                           : QStringLiteral("&Run"));
    RunAction->setIcon(status.State == TState::Running || status.State == TState::Lost
                           ? Icon("media-playback-pause", TPicture::Pause)
                           : Icon("media-playback-start", TPicture::Play));
    QString hold;
    if (status.State == TState::Unavailable)
        hold = Text(status.Problem);
    else if (status.Remote)
        hold = QStringLiteral("Reading %1").arg(Text(status.Where));
    else if (!status.Device.empty())
        hold = QStringLiteral("Holding %1 through %2").arg(Text(status.Where), Text(status.Device));
    else
        hold = QStringLiteral("Holding %1").arg(Text(status.Where)) + Caption;
    if (status.State == TState::Lost)
        hold += QStringLiteral(": ") + Text(status.Problem) +
                QStringLiteral("; the trace goes on when it answers");
    if (!status.Refusal.empty())
        hold += QStringLiteral(" \u2014 ") + Text(status.Refusal);
    HoldLabel->setText(hold);
    const bool trouble = status.State == TState::Unavailable || status.State == TState::Lost ||
                         !status.Refusal.empty();
    HoldLabel->setStyleSheet(trouble ? QStringLiteral("color: #c0392b; font-weight: bold;")
                                     : QString());
    if (status.State == TState::Lost || status.State == TState::Unavailable)
        View->SetBanner(Text(status.Problem), true);
    // What the module was given, once it has it: the count and the volts it stands for at the
    // output range, also in the field just typed into.
    if (status.OutputCount &&
        (status.OutputCount != ShownCount || status.OutputVolts != ShownVolts)) {
        ShownCount = status.OutputCount;
        ShownVolts = status.OutputVolts;
        ShowOutput();
    }
}

void TScopeWindow::ShowOutput() {
    if (!ControlsBuilt || !ShownCount)
        return;
    OutputCountEdit->setText(QString::number(*ShownCount));
    OutputVoltsEdit->setText(Text(FormatVolts(ShownVolts)));
}

const THistory& TScopeWindow::ShownHistory() const {
    if (!Traces.empty())
        return Capture ? *Traces[Selected].Captured : *Traces[Selected].Kept;
    return Capture ? *Capture : History;
}

std::shared_ptr<THistory> TScopeWindow::SelectedKept() const {
    return Traces.empty() ? KeptHistory : Traces[Selected].Kept;
}

std::size_t TScopeWindow::TraceOf(const TScopeSample& sample) const {
    std::size_t trace = 0;
    while (trace < Traces.size() && (Traces[trace].Channel.Address != sample.Address ||
                                     Traces[trace].Channel.Input != sample.Input))
        ++trace;
    return trace;
}

std::vector<TShownTrace> TScopeWindow::TracesToShow(bool captured) const {
    std::vector<TShownTrace> shown;
    shown.reserve(Traces.size());
    for (std::size_t i = 0; i < Traces.size(); ++i) {
        const TTrace& trace = Traces[i];
        shown.push_back(
            {captured ? trace.Captured : trace.Kept, TraceColour(i),
             InputLimitVolts(trace.Channel.Range),
             ChannelText(trace.Channel) + QStringLiteral("  ") + RangeText(trace.Channel.Range),
             TraceDashed(i)});
    }
    return shown;
}

std::pair<std::size_t, std::size_t> TScopeWindow::ShownIndices(bool whole) const {
    const THistory& shown = ShownHistory();
    if (whole)
        return {0, SelectedKept()->Size()};
    double from = View->From();
    double to = View->To();
    if (ControlsBuilt && MeasureOverBox->currentIndex() == 1 && View->Cursor(0) &&
        View->Cursor(1) && !whole) {
        from = std::min(*View->Cursor(0), *View->Cursor(1));
        to = std::max(*View->Cursor(0), *View->Cursor(1));
    }
    return {shown.FirstAtOrAfter(from), shown.FirstAtOrAfter(std::nextafter(to, 1e300))};
}

void TScopeWindow::ShowMeasurements() {
    if (!ControlsBuilt)
        return;
    // Figures still being measured are of what was shown before.
    ++MeasureGeneration;
    const auto [begin, end] = ShownIndices(false);
    const auto started = std::chrono::steady_clock::now();
    const TMeasurements m = Measure(ShownHistory(), begin, end);
    MeasureCost = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ShowMeasured(m);
}

void TScopeWindow::ShowMeasured(const TMeasurements& m) {
    const QString none = QStringLiteral("\u2014");
    const bool any = m.Values > 0;
    Readouts["Min"]->setText(any ? VoltsText(m.Min) : none);
    Readouts["Max"]->setText(any ? VoltsText(m.Max) : none);
    Readouts["Mean"]->setText(any ? VoltsText(m.Mean) : none);
    Readouts["Rms"]->setText(any ? VoltsText(m.Rms) : none);
    Readouts["PeakToPeak"]->setText(any ? VoltsText(m.PeakToPeak) : none);
    Readouts["Frequency"]->setText(m.Frequency ? HertzText(*m.Frequency) : none);
    Readouts["Period"]->setText(m.Frequency ? SecondsText(1.0 / *m.Frequency) : none);
    QString samples = QString::number(m.Samples);
    if (m.Overrange > 0)
        samples += QStringLiteral(", %1 over").arg(m.Overrange);
    if (m.Gaps > 0)
        samples += QStringLiteral(", %1 gaps").arg(m.Gaps);
    Readouts["Samples"]->setText(samples);
}

void TScopeWindow::ShowCursors() {
    if (!ControlsBuilt)
        return;
    const THistory& shown = ShownHistory();
    const QString none = QStringLiteral("\u2014");
    std::optional<double> volts[2];
    for (int which = 0; which < 2; ++which) {
        const auto at = View->Cursor(which);
        const char* timeKey = which == 0 ? "T1" : "T2";
        const char* voltsKey = which == 0 ? "V1" : "V2";
        if (!at) {
            Readouts[timeKey]->setText(none);
            Readouts[voltsKey]->setText(none);
            continue;
        }
        Readouts[timeKey]->setText(SecondsText(*at - View->Zero()));
        // The sample nearest the cursor, of those kept.
        const std::size_t after = shown.FirstAtOrAfter(*at);
        std::optional<std::size_t> nearest;
        if (after < shown.Size())
            nearest = after;
        if (after > 0 &&
            (!nearest || *at - shown.At(after - 1).Seconds < shown.At(after).Seconds - *at))
            nearest = after - 1;
        if (nearest && std::fabs(shown.At(*nearest).Seconds - *at) <=
                           2 * View->ColumnSeconds() + Settings.Interval) {
            const TInputReading& reading = shown.At(*nearest).Reading;
            if (reading.Overrange)
                Readouts[voltsKey]->setText(QStringLiteral("overrange"));
            else {
                volts[which] = reading.Volts;
                Readouts[voltsKey]->setText(VoltsText(reading.Volts));
            }
        } else {
            Readouts[voltsKey]->setText(none);
        }
    }
    const auto a = View->Cursor(0);
    const auto b = View->Cursor(1);
    Readouts["Dt"]->setText(a && b ? SecondsText(*b - *a) : none);
    Readouts["InverseDt"]->setText(a && b && *b != *a ? HertzText(1.0 / std::fabs(*b - *a)) : none);
    Readouts["Dv"]->setText(volts[0] && volts[1] ? VoltsText(*volts[1] - *volts[0]) : none);
}

namespace {

// What the live view exports: the command line's CSV with the channel and the range of each
// reading, and its pictures.
const std::vector<TFileFormat> ExportFormats{TFileFormat::Csv, TFileFormat::Png, TFileFormat::Svg};

// The picture of samples begin to end of shown. Its title names every input and range they were
// read at, in the order the run came to them, so a picture of a run that changed range says so;
// without samples, the source's. Each overrange mark stands at its own range's limit.
TReadPlot PictureOf(const THistory& shown, std::size_t begin, std::size_t end,
                    const TSourceStatus& status) {
    std::vector<TInput> inputs;
    std::vector<TRange> ranges;
    TReadPlot plot;
    const double origin = begin < end ? shown.At(begin).Seconds : 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        const TScopeSample& sample = shown.At(i);
        if (std::find(inputs.begin(), inputs.end(), sample.Input) == inputs.end())
            inputs.push_back(sample.Input);
        if (std::find(ranges.begin(), ranges.end(), sample.Range) == ranges.end())
            ranges.push_back(sample.Range);
        const double limit = InputLimitVolts(sample.Range);
        plot.Limit = std::max(plot.Limit, limit);
        plot.Add({sample.Seconds - origin, sample.Reading.Volts, sample.Reading.Overrange,
                  sample.GapBefore && i != begin, limit});
    }
    if (begin >= end) {
        inputs = {status.Input};
        ranges = {status.Range};
        plot.Limit = InputLimitVolts(status.Range);
    }
    std::vector<std::string> inputNames;
    inputNames.reserve(inputs.size());
    for (const TInput input : inputs)
        inputNames.emplace_back(input == InputA ? "A" : "B");
    std::vector<std::string> rangeCaptions;
    rangeCaptions.reserve(ranges.size());
    for (const TRange range : ranges)
        rangeCaptions.push_back(RangeCaption(range));
    plot.Title = std::string("KORVAN-12 ") + (inputs.size() == 1 ? "input " : "inputs ") +
                 ListText(inputNames) + ", " + ListText(rangeCaptions) +
                 (ranges.size() == 1 ? " range, " : " ranges, ") + status.Where;
    return plot;
}

} // namespace

std::string TScopeWindow::ExportTo(const std::string& path, bool whole) {
    const std::optional<TFileFormat> format = FormatByEnding(path, ExportFormats);
    if (!format)
        return "cannot write " + path + ": the name must end in " + EndingsText(ExportFormats);
    if (!Traces.empty())
        return ExportTraces(path, *format, whole);
    const THistory& shown = whole ? History : ShownHistory();
    const auto [begin, end] = ShownIndices(whole);
    if (begin >= end)
        return "no samples to export";
    if (*format == TFileFormat::Csv) {
        const double origin = shown.At(begin).Seconds;
        std::string content = ChannelSampleCsvHeader;
        content += '\n';
        content.reserve((end - begin) * 40);
        for (std::size_t i = begin; i < end; ++i) {
            const TScopeSample& sample = shown.At(i);
            content += SampleCsvLine(sample.Seconds - origin, sample.Reading, sample.Address,
                                     sample.Input, sample.Range);
            content += '\n';
        }
        return platform::WriteUserFile(path, content);
    }
    TReadPlot plot = PictureOf(shown, begin, end, Status);
    plot.Subtitle = DurationText(Status.Interval) == "fastest"
                        ? "samples as fast as the bus goes"
                        : "a sample every " + DurationText(Status.Interval);
    return DrawReadPlot(path, plot);
}

std::vector<TScopeSample> TScopeWindow::MergedSamples(bool whole) const {
    double from = View->From();
    double to = View->To();
    if (ControlsBuilt && MeasureOverBox->currentIndex() == 1 && View->Cursor(0) &&
        View->Cursor(1) && !whole) {
        from = std::min(*View->Cursor(0), *View->Cursor(1));
        to = std::max(*View->Cursor(0), *View->Cursor(1));
    }
    std::vector<TScopeSample> merged;
    for (const TTrace& trace : Traces) {
        const THistory& shown = whole || !Capture ? *trace.Kept : *trace.Captured;
        const std::size_t begin = whole ? 0 : shown.FirstAtOrAfter(from);
        const std::size_t end =
            whole ? shown.Size() : shown.FirstAtOrAfter(std::nextafter(to, 1e300));
        for (std::size_t i = begin; i < end; ++i)
            merged.push_back(shown.At(i));
    }
    // In the order they were read; a scan's readings each have a time of their own.
    std::stable_sort(
        merged.begin(), merged.end(),
        [](const TScopeSample& a, const TScopeSample& b) { return a.Seconds < b.Seconds; });
    return merged;
}

std::string TScopeWindow::ExportTraces(const std::string& path, TFileFormat format, bool whole) {
    const std::vector<TScopeSample> samples = MergedSamples(whole);
    if (samples.empty())
        return "no samples to export";
    if (format == TFileFormat::Csv) {
        const double origin = samples.front().Seconds;
        std::string content = ChannelSampleCsvHeader;
        content += '\n';
        content.reserve(samples.size() * 40);
        for (const TScopeSample& sample : samples) {
            content += SampleCsvLine(sample.Seconds - origin, sample.Reading, sample.Address,
                                     sample.Input, sample.Range);
            content += '\n';
        }
        return platform::WriteUserFile(path, content);
    }
    // The picture of every trace as the view draws them, with their legend, over the seconds
    // exported, from zero at the first reading.
    TTraceView picture;
    picture.resize(1200, 700);
    const double from = samples.front().Seconds;
    const double to = std::max(samples.back().Seconds, from + 1e-6);
    picture.ShowTraces(TracesToShow(!whole && Capture != nullptr), from, to, from);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (format == TFileFormat::Png) {
        QImage image(picture.size(), QImage::Format_RGB32);
        picture.render(&image);
        image.save(&buffer, "PNG");
    } else {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(picture.size());
        svg.setViewBox(QRect(QPoint(0, 0), picture.size()));
        QStringList names;
        for (const TTrace& trace : Traces)
            names << ChannelText(trace.Channel);
        svg.setTitle(QStringLiteral("KORVAN-12 channels ") + names.join(QStringLiteral(", ")) +
                     QStringLiteral(", ") + Text(Status.Where));
        QPainter painter(&svg);
        picture.render(&painter);
    }
    buffer.close();
    return platform::WriteUserFile(path, bytes.toStdString());
}

void TScopeWindow::CopyPicture() {
    if (!Traces.empty()) {
        QApplication::clipboard()->setImage(View->grab().toImage());
        statusBar()->showMessage(QStringLiteral("Picture copied"), 3000);
        return;
    }
    const auto [begin, end] = ShownIndices(false);
    QApplication::clipboard()->setImage(
        ReadPlotImage(PictureOf(ShownHistory(), begin, end, Status)));
    statusBar()->showMessage(QStringLiteral("Picture copied"), 3000);
}

void TScopeWindow::ExportWithDialog(bool whole) {
    QFileDialog dialog(this, whole ? QStringLiteral("Export the kept history")
                                   : QStringLiteral("Export what the trace shows"));
    dialog.setObjectName(QStringLiteral("ExportDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(
        {QStringLiteral("CSV, korvan12-cli read's columns with channel and range (*.csv)"),
         QStringLiteral("PNG picture (*.png)"), QStringLiteral("SVG picture (*.svg)")});
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.selectFile(whole ? QStringLiteral("korvan12-history.csv")
                            : QStringLiteral("korvan12-trace.csv"));
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(filter.contains(QStringLiteral("png"))   ? QStringLiteral("png")
                                : filter.contains(QStringLiteral("svg")) ? QStringLiteral("svg")
                                                                         : QStringLiteral("csv"));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const std::string path = dialog.selectedFiles().front().toLocal8Bit().toStdString();
    const std::string error = ExportTo(path, whole);
    if (error.empty())
        statusBar()->showMessage(QStringLiteral("Saved ") + QString::fromLocal8Bit(path.c_str()),
                                 5000);
    else
        QMessageBox::warning(this, windowTitle(), Text(error));
}

void TScopeWindow::showEvent(QShowEvent* event) {
    // What came while the window was made is in its first paint.
    if (!event->spontaneous() && History.Empty())
        Frame();
    QMainWindow::showEvent(event);
}

void TScopeWindow::closeEvent(QCloseEvent* event) {
    if (!Closing) {
        Closing = true;
        FrameTimer->stop();
        // The port is released before the window goes.
        Source->Shutdown();
        Settings.Geometry = saveGeometry().toBase64().toStdString();
        if (!SettingsPath.empty())
            if (const std::string error = WriteScopeSettings(SettingsPath, Settings);
                !error.empty())
                std::cerr << "korvan12-scope: the view's settings are not kept: " << error << '\n';
    }
    event->accept();
}
