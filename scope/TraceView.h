#pragma once

// The trace: time across, volts up over the input range (its limits drawn), one minimum and
// maximum per pixel column of the history, readings over the range marked at the edge they went
// past, gaps left open and shaded; the trigger level, the edge and two cursors on top.

#include "History.h"
#include "Trigger.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One trace of several: its samples, its colour, its range's limit and the channel it names in
// the legend.
struct TShownTrace {
    std::shared_ptr<const THistory> History;
    QColor Colour;
    double Limit = 10.0;
    QString Name;
    // Drawn dashed: a colour shared with an earlier trace (past the palette's eight) is told
    // apart by its line.
    bool Dashed = false;
};

class TTraceView : public QWidget {
    Q_OBJECT

public:
    explicit TTraceView(QWidget* parent = nullptr);

    // What to draw: the samples from..to (view seconds) of history, with times shown from zero
    // (the right edge while rolling, the edge in a capture). The view shares the history with its
    // owner: what it was last given stays alive for its next paint, whatever the owner has let go
    // of since (a capture left between two frames). Painted again only when something differs
    // from what it was last given, the history's samples included; whether it will be.
    bool Show(std::shared_ptr<const THistory> history, double from, double to, double zero);
    // The same with several traces, drawn in order, each in its colour with its own range's
    // limits, over a scale that holds the widest range; a legend names each trace's channel.
    bool ShowTraces(std::vector<TShownTrace> traces, double from, double to, double zero);
    // What was given last, for the legend's readers and tests.
    const std::vector<TShownTrace>& Traces() const { return Shown; }
    // Each of these paints again only when what it sets changes.
    void SetRangeLimit(double volts);
    // The trigger's level and edge, drawn while armed or in a capture; nothing hides them.
    void SetTrigger(std::optional<TTriggerSettings> trigger, std::optional<double> edgeTime);
    // A line across the top of the trace ("Stopped", "Waiting for a rising edge ...").
    void SetBanner(const QString& text, bool warning);

    // The cursors, view seconds; nothing: not shown.
    std::optional<double> Cursor(int which) const { return Cursors[which]; }
    void SetCursor(int which, std::optional<double> seconds);
    int ActiveCursor() const { return Active; }
    void SetActiveCursor(int which) { Active = which; }
    // Moves the active cursor by a number of pixel columns.
    void StepCursor(int columns);

    double From() const { return Start; }
    double To() const { return End; }
    double Zero() const { return Origin; }
    // Seconds per pixel column.
    double ColumnSeconds() const;

signals:
    void CursorsMoved();
    // The wheel: a step towards a longer (positive) or a shorter span.
    void SpanStep(int steps);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QRectF PlotArea() const;
    double SecondsAt(double x) const;
    double XOf(double seconds) const;
    double YOf(double volts) const;
    // The scale's limit: the widest range of the traces.
    double ScaleLimit() const;
    // limits: its range's limits too; columnsOf: a history's columns, of the count given.
    using TColumnsOf =
        std::function<std::vector<TSpan>(const std::shared_ptr<const THistory>&, std::size_t)>;
    void PaintTrace(QPainter& painter, const TShownTrace& trace, const QRectF& area, bool limits,
                    const TColumnsOf* columnsOf) const;
    void PaintLegend(QPainter& painter, const QRectF& area) const;

    std::vector<TShownTrace> Shown;
    std::vector<long long> Revisions; // each trace's history's when it was given
    bool Single = true;               // one trace given by Show: its look is the range's
    double Scale = 10.0;              // ScaleLimit(), kept: every point drawn asks for it
    // The legend as last drawn, and what it was drawn of.
    mutable QImage LegendPicture;
    mutable QString LegendKey;
    double Start = 0.0;
    double End = 1.0;
    double Origin = 1.0;
    double Limit = 10.0;
    std::optional<TTriggerSettings> Trigger;
    std::optional<double> Edge;
    QString Banner;
    bool BannerWarning = false;
    std::optional<double> Cursors[2];
    int Active = 0;
    int WheelRest = 0;
};
