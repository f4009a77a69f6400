#pragma once

// The trace: time across, volts up over the input range (its limits drawn), one minimum and
// maximum per pixel column of the history, readings over the range marked at the edge they went
// past, gaps left open and shaded; the trigger level, the edge and two cursors on top.

#include "History.h"
#include "Trigger.h"

#include <QWidget>
#include <memory>
#include <optional>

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

    std::shared_ptr<const THistory> History;
    long long HistoryRevision = -1; // the history's when it was given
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
