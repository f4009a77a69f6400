#include "ScopeLook.h"

#include <QGroupBox>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPolygonF>
#include <QStyleOption>
#include <algorithm>
#include <cmath>
#include <qdrawutil.h>
#include <vector>

namespace {

const QColor Ink(31, 31, 31);

// The pictures are filled shapes only, an outline being a larger shape under a smaller one: a
// fill costs a fraction of a stroked line or a gradient, and the pictures are drawn before the
// window's first frame.
void Fill(QPainter& painter, const QColor& colour, const QPolygonF& shape) {
    painter.setBrush(colour);
    painter.drawPolygon(shape);
}

void Fill(QPainter& painter, const QColor& colour, const QRectF& rect, double radius = 0) {
    painter.setBrush(colour);
    if (radius > 0)
        painter.drawRoundedRect(rect, radius, radius);
    else
        painter.drawRect(rect);
}

void FillDisc(QPainter& painter, const QColor& colour, QPointF centre, double radius) {
    painter.setBrush(colour);
    painter.drawEllipse(centre, radius, radius);
}

// A bar from one point to another, width wide: a stroke without the stroker.
QPolygonF Bar(QPointF from, QPointF to, double width) {
    const QPointF along = to - from;
    const double length = std::hypot(along.x(), along.y());
    const QPointF across = QPointF(-along.y(), along.x()) * (width / 2 / length);
    return QPolygonF({from + across, to + across, to - across, from - across});
}

// A green disc with a white arrow, pointing right and turned by degrees (-90: up, 90: down).
void DrawArrowDisc(QPainter& painter, double degrees) {
    FillDisc(painter, QColor(34, 96, 24), QPointF(8, 8), 7.2);
    FillDisc(painter, QColor(58, 148, 36), QPointF(8, 8), 6.3);
    FillDisc(painter, QColor(104, 186, 66), QPointF(7.2, 6.6), 4.2);
    painter.translate(8, 8);
    painter.rotate(degrees);
    Fill(painter, Qt::white,
         QPolygonF({QPointF(-4.0, -1.2), QPointF(0.3, -1.2), QPointF(0.3, -3.8), QPointF(4.4, 0),
                    QPointF(0.3, 3.8), QPointF(0.3, 1.2), QPointF(-4.0, 1.2)}));
}

void DrawBrush(QPainter& painter) {
    Fill(painter, QColor(84, 50, 20), QRectF(6.6, 0.5, 2.8, 8.2), 1.0);
    Fill(painter, QColor(150, 98, 48), QRectF(7.2, 1.1, 1.6, 7.4), 0.6);
    Fill(painter, QColor(96, 96, 96), QRectF(5.3, 8.0, 5.4, 2.0));
    Fill(painter, QColor(176, 176, 176), QRectF(5.8, 8.4, 4.4, 1.2));
    Fill(painter, QColor(160, 124, 10),
         QPolygonF(
             {QPointF(5.2, 9.6), QPointF(10.8, 9.6), QPointF(11.9, 15.5), QPointF(4.1, 15.5)}));
    Fill(painter, QColor(240, 206, 56),
         QPolygonF(
             {QPointF(5.7, 10.1), QPointF(10.3, 10.1), QPointF(11.2, 14.9), QPointF(4.8, 14.9)}));
    for (const double x : {6.8, 8.0, 9.2})
        Fill(painter, QColor(186, 146, 20),
             Bar(QPointF(x, 11.0), QPointF(x + (x - 8.0) * 0.25, 14.9), 0.5));
}

void DrawDiskette(QPainter& painter) {
    Fill(painter, QColor(36, 66, 120), QRectF(1.0, 1.0, 14.0, 14.0), 1.5);
    Fill(painter, QColor(74, 116, 188), QRectF(1.9, 1.9, 12.2, 12.2), 0.8);
    Fill(painter, QColor(250, 250, 250), QRectF(4.0, 2.0, 8.0, 5.6));
    Fill(painter, QColor(60, 60, 66), QRectF(4.6, 9.6, 6.8, 4.9));
    Fill(painter, QColor(196, 200, 208), QRectF(6.0, 10.3, 2.0, 3.4));
}

void DrawDrive(QPainter& painter) {
    Fill(painter, QColor(84, 92, 108), QRectF(0.6, 3.1, 14.8, 9.8), 1.8);
    Fill(painter, QColor(170, 178, 192), QRectF(1.4, 3.9, 13.2, 8.2), 1.2);
    Fill(painter, QColor(206, 212, 222), QRectF(1.8, 4.3, 12.4, 3.2), 0.8);
    Fill(painter, QColor(70, 78, 92), QRectF(2.0, 10.3, 12.0, 1.3));
    Fill(painter, QColor(120, 220, 90), QRectF(11.8, 10.5, 1.4, 0.9));
}

void DrawPageUnderLens(QPainter& painter) {
    Fill(painter, QColor(40, 40, 40),
         QPolygonF({QPointF(4.1, 0.4), QPointF(11.2, 0.4), QPointF(15.0, 4.2), QPointF(15.0, 15.6),
                    QPointF(4.1, 15.6)}));
    Fill(painter, QColor(252, 252, 252),
         QPolygonF({QPointF(4.9, 1.2), QPointF(10.8, 1.2), QPointF(14.2, 4.6), QPointF(14.2, 14.8),
                    QPointF(4.9, 14.8)}));
    Fill(painter, QColor(180, 180, 180),
         QPolygonF({QPointF(10.8, 1.2), QPointF(14.2, 4.6), QPointF(10.8, 4.6)}));
    for (const double y : {8.0, 10.0, 12.0})
        Fill(painter, QColor(100, 140, 196), QRectF(8.5, y, 4.4, 0.9));
    Fill(painter, QColor(139, 69, 19), Bar(QPointF(4.6, 9.2), QPointF(1.2, 13.1), 2.0));
    FillDisc(painter, QColor(38, 84, 150), QPointF(7.0, 6.6), 4.0);
    FillDisc(painter, QColor(150, 206, 246), QPointF(7.0, 6.6), 3.0);
    FillDisc(painter, QColor(222, 242, 255), QPointF(6.1, 5.7), 1.3);
}

void DrawCross(QPainter& painter) {
    Fill(painter, Ink, Bar(QPointF(3.0, 3.0), QPointF(13.0, 13.0), 2.4));
    Fill(painter, Ink, Bar(QPointF(13.0, 3.0), QPointF(3.0, 13.0), 2.4));
}

void DrawChevron(QPainter& painter) {
    for (const double left : {3.0, 8.0})
        Fill(painter, QColor(60, 60, 60),
             QPolygonF({QPointF(left, 3.6), QPointF(left + 1.6, 3.6), QPointF(left + 5.2, 8.0),
                        QPointF(left + 1.6, 12.4), QPointF(left, 12.4), QPointF(left + 3.6, 8.0)}));
}

void Draw(QPainter& painter, TPicture picture) {
    painter.setPen(Qt::NoPen);
    switch (picture) {
    case TPicture::Pause:
        Fill(painter, Ink, QRectF(3.0, 2.5, 3.6, 11.0), 0.6);
        Fill(painter, Ink, QRectF(9.4, 2.5, 3.6, 11.0), 0.6);
        break;
    case TPicture::Play:
        Fill(painter, Ink, QPolygonF({QPointF(4.0, 2.0), QPointF(13.5, 8.0), QPointF(4.0, 14.0)}));
        break;
    case TPicture::Single:
        Fill(painter, Ink, QPolygonF({QPointF(1.0, 3.5), QPointF(8.0, 8.0), QPointF(1.0, 12.5)}));
        Fill(painter, Ink, QPolygonF({QPointF(8.0, 3.5), QPointF(15.0, 8.0), QPointF(8.0, 12.5)}));
        break;
    case TPicture::Clear:
        DrawBrush(painter);
        break;
    case TPicture::Cursors:
        DrawArrowDisc(painter, 0);
        break;
    case TPicture::Shorter:
        DrawArrowDisc(painter, -90);
        break;
    case TPicture::Longer:
        DrawArrowDisc(painter, 90);
        break;
    case TPicture::Save:
        DrawDiskette(painter);
        break;
    case TPicture::SaveAll:
        DrawDrive(painter);
        break;
    case TPicture::Copy:
        DrawPageUnderLens(painter);
        break;
    case TPicture::Quit:
        DrawCross(painter);
        break;
    case TPicture::More:
        DrawChevron(painter);
        break;
    }
}

// Draws the picture at the size it is asked for, on a 16-unit square: a pixmap of that many device
// pixels for a widget's painter, which Qt scales by nothing more on a HiDPI screen.
class TDrawnEngine : public QIconEngine {
public:
    explicit TDrawnEngine(TPicture picture) : Picture(picture) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const qreal ratio =
            painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap drawn = pixmap(rect.size() * ratio, mode, state);
        drawn.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect.topLeft(), drawn);
    }

    // Cleared first (Qt's default leaves whatever was in the memory) and kept for the next paint
    // of the same size. A control that cannot be used shows its picture faded, as a whole.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const bool faded = mode == QIcon::Disabled;
        if (!faded)
            mode = QIcon::Normal;
        for (const TMade& made : Made)
            if (made.Size == size && made.Mode == mode)
                return made.Pixmap;
        QPixmap made(size);
        made.fill(Qt::transparent);
        {
            QPainter painter(&made);
            if (faded) {
                painter.setOpacity(0.4);
                painter.drawPixmap(0, 0, pixmap(size, QIcon::Normal, state));
            } else {
                const double side = std::min(size.width(), size.height());
                painter.setRenderHint(QPainter::Antialiasing);
                painter.translate((size.width() - side) / 2.0, (size.height() - side) / 2.0);
                painter.scale(side / 16.0, side / 16.0);
                Draw(painter, Picture);
            }
        }
        if (Made.size() >= 8)
            Made.erase(Made.begin());
        Made.push_back({size, mode, made});
        return made;
    }

    QIconEngine* clone() const override { return new TDrawnEngine(Picture); }
    QString key() const override { return QStringLiteral("korvan-drawn"); }

private:
    struct TMade {
        QSize Size;
        QIcon::Mode Mode;
        QPixmap Pixmap;
    };
    TPicture Picture;
    std::vector<TMade> Made;
};

} // namespace

QIcon DrawnIcon(TPicture picture) {
    return QIcon(new TDrawnEngine(picture));
}

QIcon TScopeStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                const QWidget* widget) const {
    if (icon == SP_ToolBarHorizontalExtensionButton)
        return DrawnIcon(TPicture::More);
    return QProxyStyle::standardIcon(icon, option, widget);
}

void TScopeStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionToolBar*>(option);
    if (element != CE_ToolBar || bar == nullptr || !(bar->state & State_Horizontal)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // The base style's drawing, a slice at a time: each slice too narrow for the raster engine to
    // share out, and the pixels in it exactly those of the whole, only clipped.
    constexpr int Slice = 24;
    const QRect& all = bar->rect;
    for (int left = all.left(); left <= all.right(); left += Slice) {
        painter->save();
        painter->setClipRect(
            QRect(left, all.top(), std::min(Slice, all.right() - left + 1), all.height()),
            Qt::IntersectClip);
        QProxyStyle::drawControl(element, option, painter, widget);
        painter->restore();
    }
}

void TScopeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
    if (element != PE_FrameGroupBox ||
        baseStyle()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    if (!FrameRead) {
        // Fusion's frame picture, taken by the built-in PNG reader: a reader left to find the
        // format itself first loads every image-format plugin and asks each whether it reads it.
        FrameRead = true;
        QImageReader reader(
            QStringLiteral(":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png"),
            "png");
        reader.setAutoDetectImageFormat(false);
        GroupBoxFrame = QPixmap::fromImage(reader.read());
    }
    if (GroupBoxFrame.isNull()) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // Where Fusion puts it: below the title (or the check box), or near the top without either.
    constexpr int TopMargin = 3;
    const auto* box = qobject_cast<const QGroupBox*>(widget);
    const int top =
        box != nullptr && !box->isCheckable() && box->title().isEmpty()
            ? TopMargin
            : std::max(pixelMetric(PM_ExclusiveIndicatorHeight), option->fontMetrics.height()) +
                  TopMargin;
    qDrawBorderPixmap(painter, option->rect.adjusted(0, top, 0, 0), QMargins(6, 6, 6, 6),
                      GroupBoxFrame);
}

QColor TraceColour(std::size_t index) {
    static const QColor Palette[TraceColours] = {
        QColor(230, 159, 0), QColor(86, 180, 233),  QColor(0, 158, 115), QColor(240, 228, 66),
        QColor(213, 94, 0),  QColor(204, 121, 167), QColor(0, 114, 178), QColor(255, 255, 255),
    };
    return Palette[index % TraceColours];
}

bool TraceDashed(std::size_t index) {
    return index >= TraceColours;
}
