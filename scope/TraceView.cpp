#include "TraceView.h"

#include "Plot.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <future>
#include <vector>

namespace {

// A dark screen with a bright trace, as a bench scope's: the trace stands out at a glance.
const QColor Screen(18, 22, 27);
const QColor Grid(52, 60, 70);
const QColor Axis(150, 160, 172);
const QColor Trace(255, 214, 64);
const QColor LimitColor(230, 80, 60);
const QColor GapShade(230, 140, 40, 60);
const QColor TriggerColor(120, 220, 140);
const QColor CursorColors[2] = {QColor(80, 200, 255), QColor(240, 110, 220)};

constexpr double LeftMargin = 62;
constexpr double RightMargin = 14;
constexpr double TopMargin = 26;
constexpr double BottomMargin = 40;

// Seconds shown in the unit that suits the span: "ms" under a second, "min" from two minutes.
struct TTimeUnit {
    double Scale;
    const char* Name;
};
TTimeUnit UnitFor(double span) {
    if (span < 1.0)
        return {1000.0, "ms"};
    if (span >= 120.0)
        return {1.0 / 60.0, "min"};
    return {1.0, "s"};
}

} // namespace

TTraceView::TTraceView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Trace"));
    setAccessibleName(QStringLiteral("Trace"));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(420, 260);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool TTraceView::Show(std::shared_ptr<const THistory> history, double from, double to,
                      double zero) {
    TShownTrace trace;
    trace.History = std::move(history);
    trace.Colour = Trace;
    trace.Limit = Limit;
    std::vector<TShownTrace> traces;
    traces.push_back(std::move(trace));
    const bool wasSingle = Single;
    const bool changed = ShowTraces(std::move(traces), from, to, zero) || !wasSingle;
    Single = true;
    Scale = Limit;
    return changed;
}

bool TTraceView::ShowTraces(std::vector<TShownTrace> traces, double from, double to, double zero) {
    Single = false;
    const double end = std::max(to, from + 1e-9);
    std::vector<long long> revisions;
    revisions.reserve(traces.size());
    for (const TShownTrace& trace : traces)
        revisions.push_back(trace.History ? trace.History->Revision() : -1);
    const auto same = [](const TShownTrace& a, const TShownTrace& b) {
        return a.History == b.History && a.Colour == b.Colour && a.Limit == b.Limit &&
               a.Name == b.Name && a.Dashed == b.Dashed;
    };
    // A stopped trace, or a capture, is given the same every frame: nothing to paint again.
    if (revisions == Revisions && traces.size() == Shown.size() &&
        std::equal(traces.begin(), traces.end(), Shown.begin(), same) && from == Start &&
        end == End && zero == Origin)
        return false;
    Shown = std::move(traces);
    Revisions = std::move(revisions);
    Scale = ScaleLimit();
    Start = from;
    End = end;
    Origin = zero;
    update();
    return true;
}

void TTraceView::SetRangeLimit(double volts) {
    if (volts == Limit)
        return;
    Limit = volts;
    if (Single && !Shown.empty())
        Shown.front().Limit = volts;
    Scale = ScaleLimit();
    update();
}

double TTraceView::ScaleLimit() const {
    if (Single || Shown.empty())
        return Limit;
    double widest = 0.0;
    for (const TShownTrace& trace : Shown)
        widest = std::max(widest, trace.Limit);
    return widest;
}

void TTraceView::SetTrigger(std::optional<TTriggerSettings> trigger,
                            std::optional<double> edgeTime) {
    const auto level = [](const std::optional<TTriggerSettings>& settings) {
        return settings ? std::optional(std::pair(settings->Level, settings->Edge)) : std::nullopt;
    };
    // Only the level and the edge are drawn.
    if (level(trigger) == level(Trigger) && edgeTime == Edge)
        return;
    Trigger = trigger;
    Edge = edgeTime;
    update();
}

void TTraceView::SetBanner(const QString& text, bool warning) {
    // What the banner says is what an assistive client hears of the trace's state.
    const QString state = text.isEmpty() ? QStringLiteral("Rolling") : text;
    if (accessibleDescription() != state)
        setAccessibleDescription(state);
    if (text == Banner && warning == BannerWarning)
        return;
    Banner = text;
    BannerWarning = warning;
    update();
}

void TTraceView::SetCursor(int which, std::optional<double> seconds) {
    Cursors[which] = seconds;
    emit CursorsMoved();
    update();
}

double TTraceView::ColumnSeconds() const {
    return (End - Start) / std::max(1.0, PlotArea().width());
}

void TTraceView::StepCursor(int columns) {
    const double at = Cursors[Active].value_or((Start + End) / 2);
    SetCursor(Active, std::clamp(at + columns * ColumnSeconds(), Start, End));
}

QRectF TTraceView::PlotArea() const {
    return QRectF(LeftMargin, TopMargin, std::max(10.0, width() - LeftMargin - RightMargin),
                  std::max(10.0, height() - TopMargin - BottomMargin));
}

double TTraceView::XOf(double seconds) const {
    const QRectF area = PlotArea();
    return area.left() + (seconds - Start) / (End - Start) * area.width();
}

double TTraceView::SecondsAt(double x) const {
    const QRectF area = PlotArea();
    return Start + (x - area.left()) / area.width() * (End - Start);
}

double TTraceView::YOf(double volts) const {
    const QRectF area = PlotArea();
    const double top = Scale * 1.08;
    return area.top() + (top - volts) / (2 * top) * area.height();
}

void TTraceView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Screen);
    const QRectF area = PlotArea();
    // The columns of every trace but the first are taken on threads of their own meanwhile:
    // the histories change only on this thread, which waits for them before the traces are
    // drawn, so several traces cost a frame little more than one. Started before the graticule,
    // whose labels are the threads' head start: a thread woken from the pool takes a while to
    // run, and this thread would otherwise wait for it.
    const auto columnCount =
        static_cast<std::size_t>(std::max(1.0, std::round(area.width() * devicePixelRatioF())));
    // Qt's pool of threads, which it keeps between frames: a thread started for each would cost
    // about what it saves.
    std::vector<std::future<std::vector<TSpan>>> later(Shown.size());
    for (std::size_t i = 1; i < Shown.size(); ++i) {
        if (Shown[i].History == nullptr || Shown[i].History->Empty())
            continue;
        auto promise = std::make_shared<std::promise<std::vector<TSpan>>>();
        later[i] = promise->get_future();
        QThreadPool::globalInstance()->start(
            [promise, history = Shown[i].History, from = Start, to = End, columnCount] {
                promise->set_value(history->Columns(from, to, columnCount));
            });
    }
    const double span = End - Start;
    const TTimeUnit unit = UnitFor(span);
    QFont small = font();
    small.setPointSizeF(std::max(7.0, font().pointSizeF() * 0.9));
    painter.setFont(small);
    const QFontMetricsF metrics(small);

    // The graticule, labelled in volts and in time from zero.
    const double scale = Scale;
    const TAxis volts = TightAxis(-scale * 1.08, scale * 1.08, 8);
    const TAxis time = TightAxis((Start - Origin) * unit.Scale, (End - Origin) * unit.Scale, 10);
    for (const double v : AxisTicks(volts)) {
        const double y = YOf(v);
        painter.setPen(QPen(Grid, 1, v == 0.0 ? Qt::SolidLine : Qt::DotLine));
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        painter.setPen(Axis);
        const QString text = QString::fromStdString(TickText(v, volts.Step));
        painter.drawText(QPointF(area.left() - metrics.horizontalAdvance(text) - 6,
                                 y + metrics.ascent() / 2 - 1),
                         text);
    }
    for (const double t : AxisTicks(time)) {
        const double x = XOf(t / unit.Scale + Origin);
        painter.setPen(QPen(Grid, 1, Qt::DotLine));
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        painter.setPen(Axis);
        const QString text = QString::fromStdString(TickText(t, time.Step));
        painter.drawText(
            QPointF(x - metrics.horizontalAdvance(text) / 2, area.bottom() + metrics.height() + 2),
            text);
    }
    painter.setPen(Axis);
    painter.drawText(QPointF(area.left(), area.bottom() + 2 * metrics.height() + 6),
                     QStringLiteral("time [%1]").arg(QString::fromUtf8(unit.Name)));
    painter.drawText(QPointF(4, area.top() - 8), QStringLiteral("input [V]"));
    painter.setPen(QPen(Grid, 1));
    painter.drawRect(area);

    painter.save();
    painter.setClipRect(area.adjusted(-1, -3, 1, 3));
    for (std::size_t i = 0; i < Shown.size(); ++i) {
        // A limit that a later trace shares is drawn by that one, over the same pixels.
        bool limitsLater = false;
        for (std::size_t next = i + 1; next < Shown.size(); ++next)
            limitsLater = limitsLater || Shown[next].Limit == Shown[i].Limit;
        const TColumnsOf columnsOf = [&](const std::shared_ptr<const THistory>& history,
                                         std::size_t columns) {
            if (later[i].valid())
                return later[i].get();
            return history->Columns(Start, End, columns);
        };
        PaintTrace(painter, Shown[i], area, !limitsLater, &columnsOf);
    }

    if (Trigger) {
        const double y = YOf(Trigger->Level);
        painter.setPen(QPen(TriggerColor, 1, Qt::DashDotLine));
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        if (Edge) {
            const double x = XOf(*Edge);
            painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        }
    }
    for (int which = 0; which < 2; ++which) {
        if (!Cursors[which] || *Cursors[which] < Start || *Cursors[which] > End)
            continue;
        const double x = XOf(*Cursors[which]);
        painter.setPen(QPen(CursorColors[which], which == Active && hasFocus() ? 1.6 : 1));
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
    painter.restore();
    if (!Single)
        PaintLegend(painter, area);

    // The trigger's mark at the left and the cursors' numbers above the trace.
    if (Trigger) {
        painter.setPen(TriggerColor);
        painter.drawText(QPointF(area.right() - metrics.horizontalAdvance(QStringLiteral("T")) - 3,
                                 YOf(Trigger->Level) - 3),
                         QStringLiteral("T"));
    }
    for (int which = 0; which < 2; ++which) {
        if (!Cursors[which] || *Cursors[which] < Start || *Cursors[which] > End)
            continue;
        painter.setPen(CursorColors[which]);
        painter.drawText(QPointF(XOf(*Cursors[which]) + 3, area.top() + metrics.ascent() + 2),
                         QString::number(which + 1));
    }
    if (!Banner.isEmpty()) {
        QFont bold = small;
        bold.setBold(true);
        painter.setFont(bold);
        painter.setPen(BannerWarning ? LimitColor : Axis);
        const QFontMetricsF boldMetrics(bold);
        painter.drawText(
            QPointF(area.right() - boldMetrics.horizontalAdvance(Banner), area.top() - 8), Banner);
    }
}

void TTraceView::PaintTrace(QPainter& painter, const TShownTrace& trace, const QRectF& area,
                            bool limits, const TColumnsOf* columnsOf) const {
    painter.save();
    // The range's limits: beyond them the module reads "overrange", not a voltage.
    const double limitVolts = trace.Limit;
    // One trace's limits in the range's colour; each of several traces' in its own.
    const QColor limitColour = Single ? LimitColor : trace.Colour;
    painter.setPen(QPen(limitColour, 1, Qt::DashLine));
    if (limits)
        for (const double limit : {limitVolts, -limitVolts})
            painter.drawLine(QPointF(area.left(), YOf(limit)), QPointF(area.right(), YOf(limit)));

    // The trace, one column per device pixel, so that a HiDPI screen gets its full detail.
    const std::shared_ptr<const THistory>& history = trace.History;
    if (history != nullptr && !history->Empty()) {
        const double ratio = devicePixelRatioF();
        const auto columns =
            static_cast<std::size_t>(std::max(1.0, std::round(area.width() * ratio)));
        const std::vector<TSpan> spans = (*columnsOf)(history, columns);
        const double step = area.width() / static_cast<double>(columns);
        // YOf's own sum, its terms taken once: it asks the widget for the plot's area at every
        // call, four calls a column, and that was most of a trace's own cost past its columns.
        const double top = Scale * 1.08;
        const double areaTop = area.top();
        const double areaHeight = area.height();
        const auto yOf = [top, areaTop, areaHeight](double volts) {
            return areaTop + (top - volts) / (2 * top) * areaHeight;
        };
        std::vector<QLineF> lines;
        lines.reserve(columns * 2);
        std::vector<double> over[2];
        std::vector<std::pair<double, double>> gaps;
        double previousX = 0;
        double previousLow = 0;
        double previousHigh = 0;
        bool previous = false;
        double lastSeen = area.left();
        for (std::size_t c = 0; c < columns; ++c) {
            const TSpan& column = spans[c];
            const double x = area.left() + (static_cast<double>(c) + 0.5) * step;
            if (column.Samples == 0)
                continue;
            if (column.Gap) {
                // Nothing was read from the last column with samples to this one.
                gaps.emplace_back(previous ? previousX : lastSeen, x);
                previous = false;
            }
            lastSeen = x;
            if (column.OverHigh)
                over[0].push_back(x);
            if (column.OverLow)
                over[1].push_back(x);
            if (column.Values == 0) {
                previous = false;
                continue;
            }
            const double columnLow = yOf(column.Max);
            const double columnHigh = yOf(column.Min);
            double low = columnLow;
            double high = columnHigh;
            if (previous) {
                if (x - previousX > 1.5 * step) {
                    // Sparse samples: a line from the one before.
                    lines.emplace_back(QPointF(previousX, (previousLow + previousHigh) / 2),
                                       QPointF(x, (low + high) / 2));
                } else {
                    // Dense: the column reaches to the one before, so that the trace is unbroken.
                    low = std::min(low, previousHigh);
                    high = std::max(high, previousLow);
                }
            }
            lines.emplace_back(QPointF(x, low), QPointF(x, std::max(high, low + 0.5)));
            previousX = x;
            previousLow = columnLow;
            previousHigh = columnHigh;
            previous = true;
        }
        for (const auto& [left, right] : gaps)
            painter.fillRect(QRectF(QPointF(left, area.top()), QPointF(right, area.bottom())),
                             GapShade);
        // One trace as it has always been drawn; several in lines of one pixel without
        // smoothing, so that a frame of four costs little more than one: the smoothed wider line
        // is most of a trace's paint.
        painter.setRenderHint(QPainter::Antialiasing, Single);
        painter.setPen(
            QPen(trace.Colour, Single ? 1.3 : 0.0, trace.Dashed ? Qt::DashLine : Qt::SolidLine));
        painter.drawLines(lines.data(), static_cast<int>(lines.size()));
        // Over the range: a mark past the limit it crossed, never a voltage.
        painter.setPen(Qt::NoPen);
        painter.setBrush(limitColour);
        for (int side = 0; side < 2; ++side) {
            const double y = YOf(side == 0 ? limitVolts : -limitVolts);
            const double tip = side == 0 ? -6 : 6;
            double lastMark = -100;
            for (const double x : over[side]) {
                if (x - lastMark < 5)
                    continue;
                lastMark = x;
                const QPointF mark[3] = {QPointF(x, y + tip), QPointF(x - 3.5, y),
                                         QPointF(x + 3.5, y)};
                painter.drawPolygon(mark, 3);
            }
        }
    }

    painter.restore();
}

void TTraceView::PaintLegend(QPainter& painter, const QRectF& area) const {
    // Each trace's colour beside its channel's name, at the top left of the trace, on the screen's
    // own colour so that no trace shows through the names. Drawn once into a picture of its own
    // and kept until a name, a colour or the face changes: its text would be most of a frame.
    QString key = painter.font().key();
    for (const TShownTrace& trace : Shown)
        key += QLatin1Char('|') + trace.Name + trace.Colour.name() +
               (trace.Dashed ? QStringLiteral("-") : QString());
    const double ratio = devicePixelRatioF();
    if (key != LegendKey || ratio != LegendPicture.devicePixelRatio()) {
        const QFontMetricsF metrics(painter.font());
        const double line = metrics.height();
        double width = 0;
        for (const TShownTrace& trace : Shown)
            width = std::max(width, metrics.horizontalAdvance(trace.Name));
        const QSizeF size(width + 35, line * static_cast<double>(Shown.size()) + 9);
        LegendPicture = QImage((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        LegendPicture.setDevicePixelRatio(ratio);
        LegendPicture.fill(Qt::transparent);
        QPainter legend(&LegendPicture);
        legend.setFont(painter.font());
        const QRectF box(0.5, 0.5, width + 34, line * static_cast<double>(Shown.size()) + 8);
        legend.fillRect(box, QColor(Screen.red(), Screen.green(), Screen.blue(), 220));
        legend.setPen(QPen(Grid, 1));
        legend.drawRect(box);
        double y = box.top() + 4;
        for (const TShownTrace& trace : Shown) {
            const double middle = y + line / 2;
            legend.setPen(QPen(trace.Colour, 2.2, trace.Dashed ? Qt::DashLine : Qt::SolidLine));
            legend.drawLine(QPointF(box.left() + 6, middle), QPointF(box.left() + 22, middle));
            legend.setPen(trace.Colour);
            legend.drawText(QPointF(box.left() + 28, y + metrics.ascent()), trace.Name);
            y += line;
        }
        LegendKey = key;
    }
    painter.drawImage(QPointF(area.left() + 5.5, area.top() + 5.5), LegendPicture);
}

void TTraceView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const int which = event->button() == Qt::RightButton ? 1 : 0;
    Active = which;
    SetCursor(which, std::clamp(SecondsAt(event->position().x()), Start, End));
}

void TTraceView::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & (Qt::LeftButton | Qt::RightButton)) == 0)
        return;
    SetCursor(Active, std::clamp(SecondsAt(event->position().x()), Start, End));
}

void TTraceView::wheelEvent(QWheelEvent* event) {
    // A notch (120) is one step of the span list; a touchpad's finer steps add up to one.
    WheelRest += event->angleDelta().y();
    const int steps = WheelRest / 120;
    WheelRest -= steps * 120;
    if (steps != 0)
        emit SpanStep(-steps);
    event->accept();
}
