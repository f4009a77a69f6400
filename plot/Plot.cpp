// Charts with Qt Gui's painter: the picture is drawn into memory, then written to its file.
#include "Plot.h"

#include "FileTarget.h"

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

const QColor InkColor(40, 40, 40);
const QColor GridColor(225, 225, 225);
const QColor SampleColor(25, 90, 170);
const QColor LimitColor(200, 60, 40);
const QColor BandColor(120, 190, 120, 90);
const QColor PassColor(30, 130, 50);
const QColor FailColor(200, 40, 30);

// Qt's own notes (a runtime folder it had to choose, and the like) are not the program's results
// or errors; only its critical messages are passed on. Only a program without an application of
// its own gets here, and of ours that is the command line alone.
void PassOnCritical(QtMsgType type, const QMessageLogContext& /*context*/, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "korvan12-cli: %s\n", message.toLocal8Bit().constData());
}

// Text needs fonts, and Qt has fonts only with a GUI application: one for the time of a drawing,
// when the program has none of its own, torn down afterwards so that what Qt and the font libraries
// hold is given back before the program ends. Without a platform chosen by the user, the offscreen
// one: the pictures must work over ssh, with no display.
class TGuiForDrawing {
public:
    TGuiForDrawing() {
        if (QGuiApplication::instance() != nullptr)
            return;
        qInstallMessageHandler(PassOnCritical);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        Application = std::make_unique<QGuiApplication>(Argc, Argv.data());
    }

private:
    int Argc = 1;
    char Name[13] = "korvan12-cli";
    std::array<char*, 2> Argv{Name, nullptr};
    std::unique_ptr<QGuiApplication> Application;
};

QFont ChartFont(int pixels, bool bold = false) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

class TFrame {
public:
    TFrame(QRectF area, TAxis x, TAxis y) : Area(area), X(x), Y(y) {}

    QPointF Map(double x, double y) const {
        return {Area.left() + (x - X.Min) / (X.Max - X.Min) * Area.width(),
                Area.bottom() - (y - Y.Min) / (Y.Max - Y.Min) * Area.height()};
    }
    double ClampY(double y) const { return std::clamp(y, Y.Min, Y.Max); }

    void Draw(QPainter& painter, const QString& xLabel, const QString& yLabel) const {
        painter.save();
        painter.setFont(ChartFont(12));
        const QFontMetricsF metrics(painter.font());
        for (const double x : AxisTicks(X)) {
            const QPointF at = Map(x, Y.Min);
            painter.setPen(QPen(GridColor, 1));
            painter.drawLine(QPointF(at.x(), Area.top()), QPointF(at.x(), Area.bottom()));
            painter.setPen(InkColor);
            const QString text = QString::fromStdString(TickText(x, X.Step));
            painter.drawText(QPointF(at.x() - metrics.horizontalAdvance(text) / 2,
                                     Area.bottom() + metrics.height() + 2),
                             text);
        }
        for (const double y : AxisTicks(Y)) {
            const QPointF at = Map(X.Min, y);
            painter.setPen(QPen(GridColor, 1));
            painter.drawLine(QPointF(Area.left(), at.y()), QPointF(Area.right(), at.y()));
            painter.setPen(InkColor);
            const QString text = QString::fromStdString(TickText(y, Y.Step));
            painter.drawText(QPointF(Area.left() - metrics.horizontalAdvance(text) - 5,
                                     at.y() + metrics.ascent() / 2 - 1),
                             text);
        }
        painter.setPen(QPen(InkColor, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(Area);
        painter.setFont(ChartFont(12));
        const QFontMetricsF labelMetrics(painter.font());
        painter.drawText(QPointF(Area.center().x() - labelMetrics.horizontalAdvance(xLabel) / 2,
                                 Area.bottom() + metrics.height() + labelMetrics.height() + 6),
                         xLabel);
        painter.translate(Area.left() - 52,
                          Area.center().y() + labelMetrics.horizontalAdvance(yLabel) / 2);
        painter.rotate(-90);
        painter.drawText(QPointF(0, 0), yLabel);
        painter.restore();
    }

    QRectF Area;
    TAxis X;
    TAxis Y;
};

void DrawCross(QPainter& painter, QPointF at, double size) {
    painter.drawLine(at + QPointF(-size, -size), at + QPointF(size, size));
    painter.drawLine(at + QPointF(-size, size), at + QPointF(size, -size));
}

// The title, and under it a line of detail in its own colour.
void DrawTitle(QPainter& painter, const QString& title, double width, const QString& subtitle = {},
               const QColor& subtitleColor = InkColor) {
    painter.setPen(InkColor);
    painter.setFont(ChartFont(16, true));
    const QFontMetricsF metrics(painter.font());
    painter.drawText(QPointF((width - metrics.horizontalAdvance(title)) / 2, 26), title);
    if (subtitle.isEmpty())
        return;
    painter.setPen(subtitleColor);
    painter.setFont(ChartFont(13));
    const QFontMetricsF small(painter.font());
    painter.drawText(QPointF((width - small.horizontalAdvance(subtitle)) / 2, 48), subtitle);
}

// A legend entry: a short sample of the mark (0 line, 1 dashed line, 2 cross, 3 band, 4 dot), then
// its text; returns where the next one starts.
double LegendEntry(QPainter& painter, double x, double y, const QColor& color, int kind,
                   const QString& text) {
    painter.save();
    painter.setFont(ChartFont(11));
    if (kind == 0) {
        painter.setPen(QPen(color, 1.5));
        painter.drawLine(QPointF(x, y), QPointF(x + 22, y));
    } else if (kind == 1) {
        painter.setPen(QPen(color, 1.5, Qt::DashLine));
        painter.drawLine(QPointF(x, y), QPointF(x + 22, y));
    } else if (kind == 2) {
        painter.setPen(QPen(color, 2));
        DrawCross(painter, QPointF(x + 11, y), 4);
    } else if (kind == 3) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRect(QRectF(x, y - 5, 22, 10));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(x + 11, y), 3, 3);
    }
    painter.setPen(InkColor);
    const QFontMetricsF metrics(painter.font());
    painter.drawText(QPointF(x + 28, y + metrics.ascent() / 2 - 1), text);
    const double next = x + 28 + metrics.horizontalAdvance(text) + 24;
    painter.restore();
    return next;
}

QColor QtTraceColor(std::size_t trace) {
    const TTraceColor color = TraceColor(trace);
    return {color.Red, color.Green, color.Blue};
}

// Past the palette's colours, the same again dashed, then dotted, then solid once more.
Qt::PenStyle TraceStyle(std::size_t trace) {
    constexpr std::array<Qt::PenStyle, 3> styles{Qt::SolidLine, Qt::DashLine, Qt::DotLine};
    return styles[(trace / 8) % styles.size()];
}

// The legend's rows of channel names, as many as the width needs: where each entry starts.
std::vector<QPointF> TraceLegendPlaces(const std::vector<std::string>& names, double left,
                                       double right) {
    const QFontMetricsF metrics(ChartFont(11));
    std::vector<QPointF> places;
    double x = left;
    double row = 0;
    for (const std::string& name : names) {
        const double width = 28 + metrics.horizontalAdvance(QString::fromStdString(name)) + 24;
        if (x > left && x + width > right) {
            x = left;
            ++row;
        }
        places.emplace_back(x, row);
        x += width;
    }
    return places;
}

void PaintRead(QPainter& painter, QSize size, const TReadPlot& plot) {
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    DrawTitle(painter, QString::fromStdString(plot.Title), size.width(),
              QString::fromStdString(plot.Subtitle));

    double last = 0.0;
    for (const TReadPlotSample& sample : plot.Samples)
        last = std::max(last, sample.Seconds);
    const TAxis x = NiceAxis(0.0, last > 0.0 ? last : 1.0, 10);
    // The range's limits and a little room beyond them for the overrange marks, no more.
    const TAxis y = TightAxis(-plot.Limit * 1.06, plot.Limit * 1.06, 10);
    // A scan's channels are named in rows of the legend above its last line.
    const std::vector<QPointF> places =
        TraceLegendPlaces(plot.Traces, 80, static_cast<double>(size.width()) - 30);
    const double traceRows = places.empty() ? 0.0 : places.back().y() + 1;
    const TFrame frame(QRectF(80, 70, size.width() - 110, size.height() - 150 - 18 * traceRows), x,
                       y);
    frame.Draw(painter, QStringLiteral("time since start [s]"), QStringLiteral("input [V]"));

    painter.save();
    painter.setClipRect(frame.Area);
    painter.setPen(QPen(LimitColor, 1.5, Qt::DashLine));
    for (const double limit : {plot.Limit, -plot.Limit})
        painter.drawLine(frame.Map(x.Min, limit), frame.Map(x.Max, limit));

    // Each trace as a line, broken where a sample is over the range or came after a gap.
    const std::size_t traces = std::max<std::size_t>(plot.Traces.size(), 1);
    for (std::size_t trace = 0; trace < traces; ++trace) {
        const bool own = plot.Traces.empty();
        const QColor color = own ? SampleColor : QtTraceColor(trace);
        QPainterPath path;
        bool drawing = false;
        std::size_t count = 0;
        for (const TReadPlotSample& sample : plot.Samples) {
            if (!own && sample.Trace != trace)
                continue;
            ++count;
            if (sample.GapBefore)
                drawing = false;
            if (sample.Overrange) {
                drawing = false;
                continue;
            }
            const QPointF at = frame.Map(sample.Seconds, sample.Volts);
            if (drawing)
                path.lineTo(at);
            else
                path.moveTo(at);
            drawing = true;
        }
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, 1.5, own ? Qt::SolidLine : TraceStyle(trace)));
        painter.drawPath(path);
        if (count <= 200) {
            painter.setBrush(color);
            painter.setPen(Qt::NoPen);
            for (const TReadPlotSample& sample : plot.Samples)
                if ((own || sample.Trace == trace) && !sample.Overrange)
                    painter.drawEllipse(frame.Map(sample.Seconds, sample.Volts), 2.5, 2.5);
        }
    }
    // A sample over a narrower range than the picture's is marked at its own range's limit.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(LimitColor, 2));
    for (const TReadPlotSample& sample : plot.Samples)
        if (sample.Overrange) {
            const double limit = sample.Limit > 0.0 ? sample.Limit : plot.Limit;
            DrawCross(painter,
                      frame.Map(sample.Seconds, std::signbit(sample.Volts) ? -limit : limit), 4);
        }
    painter.restore();

    const double legendY = size.height() - 22;
    for (std::size_t trace = 0; trace < places.size(); ++trace) {
        const QPointF place = places[trace];
        const double rowY = legendY - 18 * (traceRows - place.y());
        painter.save();
        painter.setPen(QPen(QtTraceColor(trace), 1.5, TraceStyle(trace)));
        painter.drawLine(QPointF(place.x(), rowY), QPointF(place.x() + 22, rowY));
        painter.setPen(InkColor);
        painter.setFont(ChartFont(11));
        const QFontMetricsF metrics(painter.font());
        painter.drawText(QPointF(place.x() + 28, rowY + metrics.ascent() / 2 - 1),
                         QString::fromStdString(plot.Traces[trace]));
        painter.restore();
    }
    double legendX = frame.Area.left();
    if (plot.Traces.empty())
        legendX = LegendEntry(painter, legendX, legendY, SampleColor, 0, QStringLiteral("input"));
    legendX = LegendEntry(painter, legendX, legendY, LimitColor, 1,
                          QStringLiteral("range limits \u00b1%1 V").arg(plot.Limit, 0, 'f', 4));
    LegendEntry(painter, legendX, legendY, LimitColor, 2,
                QStringLiteral("overrange (%1 of %2 samples)").arg(plot.Overrange).arg(plot.Taken));
}

void PaintSelfTest(QPainter& painter, QSize size, const TSelfTestPlot& plot) {
    const std::vector<TSelfTestPlotRange>& ranges = plot.Ranges;
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    DrawTitle(painter, QString::fromStdString(plot.Title), size.width(),
              QString::fromStdString(plot.Verdict), plot.Pass ? PassColor : FailColor);

    const double columns = static_cast<double>(std::max<std::size_t>(ranges.size(), 1));
    const double cellWidth = (size.width() - 20) / columns;
    const double top = 84;
    const double rowHeight = (size.height() - top - 50) / 2.0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const TSelfTestPlotRange& range = ranges[i];
        const double left = 10 + cellWidth * static_cast<double>(i);
        double full = range.Tolerance;
        for (const TSelfTestPlotPoint& point : range.Points)
            full = std::max({full, std::fabs(point.Expected), std::fabs(point.Measured)});
        const double limit = range.Limit;

        painter.setFont(ChartFont(13, true));
        painter.setPen(range.Pass ? PassColor : FailColor);
        const QString heading = QString::fromStdString(range.Caption) +
                                (range.Pass ? QStringLiteral(": PASS") : QStringLiteral(": FAIL"));
        painter.drawText(QPointF(left + 75, top - 12), heading);

        // Measured against expected, with the ideal line and the tolerance band about it.
        const TAxis axis = NiceAxis(-full, full, 4);
        const TFrame upper(QRectF(left + 75, top, cellWidth - 95, rowHeight - 70), axis, axis);
        upper.Draw(painter, QStringLiteral("expected [V]"), QStringLiteral("measured [V]"));
        painter.save();
        painter.setClipRect(upper.Area);
        QPolygonF band;
        band << upper.Map(axis.Min, axis.Min + range.Tolerance)
             << upper.Map(axis.Max, axis.Max + range.Tolerance)
             << upper.Map(axis.Max, axis.Max - range.Tolerance)
             << upper.Map(axis.Min, axis.Min - range.Tolerance);
        painter.setPen(Qt::NoPen);
        painter.setBrush(BandColor);
        painter.drawPolygon(band);
        painter.setPen(QPen(PassColor, 1));
        painter.drawLine(upper.Map(axis.Min, axis.Min), upper.Map(axis.Max, axis.Max));
        for (const TSelfTestPlotPoint& point : range.Points) {
            if (point.Overrange) {
                painter.setPen(QPen(FailColor, 2));
                DrawCross(painter,
                          upper.Map(point.Expected,
                                    upper.ClampY(std::signbit(point.Measured) ? -limit : limit)),
                          4);
            } else {
                painter.setPen(Qt::NoPen);
                painter.setBrush(SampleColor);
                painter.drawEllipse(upper.Map(point.Expected, point.Measured), 3, 3);
            }
        }
        painter.restore();

        // The error in input counts, against the tolerance band.
        const double tolerance = range.Tolerance / range.CountVolts;
        double worst = tolerance * 2.0;
        for (const TSelfTestPlotPoint& point : range.Points)
            if (!point.Overrange)
                worst = std::max(worst, std::fabs(point.Measured - point.Expected) /
                                            range.CountVolts * 1.15);
        const TAxis errors = NiceAxis(-worst, worst, 6);
        const TFrame lower(QRectF(left + 75, top + rowHeight, cellWidth - 95, rowHeight - 70), axis,
                           errors);
        lower.Draw(painter, QStringLiteral("expected [V]"),
                   QStringLiteral("measured \u2212 expected [counts]"));
        painter.save();
        painter.setClipRect(lower.Area);
        painter.setPen(Qt::NoPen);
        painter.setBrush(BandColor);
        painter.drawRect(QRectF(lower.Map(axis.Min, tolerance), lower.Map(axis.Max, -tolerance)));
        painter.setPen(QPen(PassColor, 1));
        painter.drawLine(lower.Map(axis.Min, 0), lower.Map(axis.Max, 0));
        for (const TSelfTestPlotPoint& point : range.Points) {
            const double error = (point.Measured - point.Expected) / range.CountVolts;
            if (point.Overrange) {
                painter.setPen(QPen(FailColor, 2));
                DrawCross(painter, lower.Map(point.Expected, errors.Max), 4);
            } else {
                painter.setPen(Qt::NoPen);
                painter.setBrush(std::fabs(error) > tolerance ? FailColor : SampleColor);
                painter.drawEllipse(lower.Map(point.Expected, lower.ClampY(error)), 3, 3);
            }
        }
        painter.restore();
    }
    bool overrange = false;
    for (const TSelfTestPlotRange& range : ranges)
        for (const TSelfTestPlotPoint& point : range.Points)
            overrange = overrange || point.Overrange;
    const double legendY = size.height() - 18;
    double legendX = 85;
    legendX = LegendEntry(painter, legendX, legendY, SampleColor, 4, QStringLiteral("point"));
    legendX =
        LegendEntry(painter, legendX, legendY, PassColor, 0, QStringLiteral("measured = expected"));
    legendX = LegendEntry(
        painter, legendX, legendY, BandColor, 3,
        QStringLiteral("tolerance \u00b1%1 input counts").arg(plot.ToleranceCounts, 0, 'f', 1));
    if (overrange)
        LegendEntry(painter, legendX, legendY, FailColor, 2,
                    QStringLiteral("input over its range"));
}

template <class Paint> std::string Render(const std::string& path, QSize size, Paint paint) {
    const std::optional<TFileFormat> format = FormatByEnding(path, PictureFormats);
    if (!format)
        return "cannot write " + path + ": the name must end in " + EndingsText(PictureFormats);
    // Refused before anything is drawn when what stands there could not be replaced anyway; the
    // write looks again.
    if (const std::string problem = platform::UserFileProblem(path); !problem.empty())
        return "cannot write " + path + ": " + problem;
    const TGuiForDrawing gui;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (*format == TFileFormat::Svg) {
        QSvgGenerator generator;
        generator.setOutputDevice(&buffer);
        generator.setSize(size);
        generator.setViewBox(QRect(QPoint(0, 0), size));
        generator.setTitle(QStringLiteral("KORVAN-12"));
        QPainter painter(&generator);
        paint(painter);
        painter.end();
    } else {
        QImage image(size, QImage::Format_ARGB32);
        QPainter painter(&image);
        paint(painter);
        painter.end();
        if (!image.save(&buffer, "PNG"))
            return "cannot draw " + path;
    }
    return platform::WriteUserFile(
        path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// The ending of each format, as the name is compared in lower case.
const char* EndingOf(TFileFormat format) {
    switch (format) {
    case TFileFormat::Csv:
        return ".csv";
    case TFileFormat::Png:
        return ".png";
    case TFileFormat::Svg:
        return ".svg";
    }
    return "";
}

// ASCII only: a locale must not change which format a name chooses.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::optional<TFileFormat> FormatByEnding(const std::string& path,
                                          const std::vector<TFileFormat>& offered) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const TFileFormat format : offered) {
        const std::string ending = EndingOf(format);
        if (name.size() <= ending.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < ending.size(); ++i)
            same = same && Lower(name[name.size() - ending.size() + i]) == ending[i];
        if (same)
            return format;
    }
    return std::nullopt;
}

std::string EndingsText(const std::vector<TFileFormat>& offered) {
    std::vector<std::string> endings;
    endings.reserve(offered.size());
    for (const TFileFormat format : offered)
        endings.emplace_back(EndingOf(format));
    return ListText(endings, "or");
}

std::string ListText(const std::vector<std::string>& items, const std::string& conjunction) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += i + 1 == items.size() ? " " + conjunction + " " : ", ";
        text += items[i];
    }
    return text;
}

void TReadPlot::Add(const TReadPlotSample& sample) {
    Overrange += sample.Overrange ? 1 : 0;
    ++Taken;
    const std::size_t trace = sample.Trace;
    if (trace >= TraceTaken.size()) {
        TraceTaken.resize(trace + 1, 0);
        PendingGap.resize(trace + 1, false);
    }
    if (TraceTaken[trace]++ % Stride != 0) {
        PendingGap[trace] = PendingGap[trace] || sample.GapBefore;
        return;
    }
    Samples.push_back(sample);
    Samples.back().GapBefore = sample.GapBefore || PendingGap[trace];
    PendingGap[trace] = false;
    if (Samples.size() <= MaxSamples)
        return;
    // Every other sample of each trace goes; a gap at a dropped sample stays with the next sample
    // of its trace kept.
    std::vector<long long> seen(TraceTaken.size(), 0);
    std::vector<bool> gap(TraceTaken.size(), false);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < Samples.size(); ++i) {
        const std::size_t of = Samples[i].Trace;
        gap[of] = gap[of] || Samples[i].GapBefore;
        if (seen[of]++ % 2 != 0)
            continue;
        Samples[kept] = Samples[i];
        Samples[kept++].GapBefore = gap[of];
        gap[of] = false;
    }
    for (std::size_t of = 0; of < gap.size(); ++of)
        PendingGap[of] = PendingGap[of] || gap[of];
    Samples.resize(kept);
    Stride *= 2;
}

TTraceColor TraceColor(std::size_t trace) {
    // Okabe and Ito's colours, in an order that puts the most distinct ones first.
    constexpr std::array<TTraceColor, 8> palette{{{0, 114, 178},
                                                  {230, 159, 0},
                                                  {0, 158, 115},
                                                  {204, 121, 167},
                                                  {86, 180, 233},
                                                  {213, 94, 0},
                                                  {0, 0, 0},
                                                  {240, 228, 66}}};
    return palette[trace % palette.size()];
}

std::string DrawReadPlot(const std::string& path, const TReadPlot& plot) {
    const QSize size(1000, 560);
    return Render(path, size, [&](QPainter& painter) { PaintRead(painter, size, plot); });
}

QImage ReadPlotImage(const TReadPlot& plot) {
    const TGuiForDrawing gui;
    const QSize size(1000, 560);
    QImage image(size, QImage::Format_ARGB32);
    QPainter painter(&image);
    PaintRead(painter, size, plot);
    painter.end();
    return image;
}

std::string DrawSelfTestPlot(const std::string& path, const TSelfTestPlot& plot) {
    const QSize size(1400, 780);
    return Render(path, size, [&](QPainter& painter) { PaintSelfTest(painter, size, plot); });
}

namespace {

double NiceStep(double low, double high, int ticks) {
    const double rough = (high - low) / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 2.5, 5.0})
        if (power * factor >= rough * (1.0 - 1e-9))
            return power * factor;
    return power * 10.0;
}

// An empty span gets some room about its one value.
void Widen(double& low, double& high) {
    if (high > low)
        return;
    const double pad = std::max(std::fabs(low) * 0.1, 1e-3);
    low -= pad;
    high += pad;
}

} // namespace

TAxis NiceAxis(double low, double high, int ticks) {
    Widen(low, high);
    const double step = NiceStep(low, high, ticks);
    return {std::floor(low / step + 1e-9) * step, std::ceil(high / step - 1e-9) * step, step};
}

TAxis TightAxis(double low, double high, int ticks) {
    Widen(low, high);
    return {low, high, NiceStep(low, high, ticks)};
}

std::vector<double> AxisTicks(const TAxis& axis) {
    std::vector<double> ticks;
    const auto first = static_cast<long long>(std::ceil(axis.Min / axis.Step - 1e-9));
    const auto last = static_cast<long long>(std::floor(axis.Max / axis.Step + 1e-9));
    for (long long tick = first; tick <= last; ++tick)
        ticks.push_back(static_cast<double>(tick) * axis.Step);
    return ticks;
}

std::string TickText(double value, double step) {
    int decimals = 0;
    while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) -
                                     std::round(step * std::pow(10.0, decimals))) > 1e-6)
        ++decimals;
    if (std::fabs(value) < step * 1e-6)
        value = 0.0;
    std::string text = QString::number(std::fabs(value), 'f', decimals).toStdString();
    return value < 0.0 ? "\u2212" + text : text;
}
