#include "WindowLook.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionGroupBox>
#include <QWidget>
#include <qdrawutil.h>

namespace {

// Qt's style for the whole program. Its one change: the menu bar's extension button (shown only
// when the window is too narrow for the menus) gets a chevron drawn here instead of Qt's icon
// file, whose loading makes Qt load and ask every image-format plugin first, a good part of the
// window's start-up.
class TProgramStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                       const QWidget* widget) const override {
        if (icon != SP_ToolBarHorizontalExtensionButton)
            return QProxyStyle::standardIcon(icon, option, widget);
        QPixmap chevron(8, 8);
        chevron.fill(Qt::transparent);
        QPainter painter(&chevron);
        painter.setPen(QPen(widget != nullptr ? widget->palette().color(QPalette::ButtonText)
                                              : QColor(Qt::black),
                            1));
        for (const int left : {1, 4}) {
            painter.drawLine(left, 1, left + 2, 4);
            painter.drawLine(left + 2, 4, left, 7);
        }
        return QIcon(chevron);
    }
};

} // namespace

// The layout was made for a font with a 13-pixel text height at 96 dpi. DejaVu Sans at 11 pixels
// has that height, and semi-condensed it comes within a few pixels of the stored label widths: the
// condensed face where it is installed, the regular one narrowed by Qt where it is not.
QFont WindowFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setStretch(QFont::SemiCondensed);
    font.setPixelSize(11);
    return font;
}

void UseWindowLookThroughout() {
    // The application owns its style.
    auto* style = new TProgramStyle();
    style->setParent(QCoreApplication::instance());
    QApplication::setStyle(style);
    QApplication::setFont(WindowFont());
}

QRect TGroupBoxStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                     SubControl part, const QWidget* widget) const {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || box == nullptr || box->text.isEmpty())
        return QProxyStyle::subControlRect(control, option, part, widget);
    const QFontMetrics metrics(box->fontMetrics);
    const QRect title(TitleIndent, 0, metrics.horizontalAdvance(box->text) + 1, metrics.height());
    // The frame line runs through the middle of the title.
    const int line = title.center().y();
    switch (part) {
    case SC_GroupBoxLabel:
        return title;
    case SC_GroupBoxFrame:
        return option->rect.adjusted(0, line, 0, 0);
    case SC_GroupBoxContents:
        return option->rect.adjusted(box->lineWidth, title.bottom() + 1, -box->lineWidth,
                                     -box->lineWidth);
    default:
        return QProxyStyle::subControlRect(control, option, part, widget);
    }
}

void TGroupBoxStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                        QPainter* painter, const QWidget* widget) const {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || box == nullptr || box->text.isEmpty()) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // The frame, an etched line as the layout's platform draws it, with a gap where the title
    // stands. (Qt's frame primitive puts its own title margin above the frame, so it cannot be
    // used for this.)
    if (box->subControls & SC_GroupBoxFrame) {
        const QRect frame = subControlRect(control, option, SC_GroupBoxFrame, widget);
        const QRect title = subControlRect(control, option, SC_GroupBoxLabel, widget);
        painter->save();
        painter->setClipRegion(QRegion(option->rect) -
                               QRegion(title.adjusted(-TitleGap, 0, TitleGap, 0)));
        qDrawShadeRect(painter, frame, option->palette, true, 1, 0);
        painter->restore();
    }
    // ... then the title in it, where subControlRect puts it.
    QStyleOptionGroupBox label = *box;
    label.subControls = box->subControls & ~SC_GroupBoxFrame;
    QProxyStyle::drawComplexControl(control, &label, painter, widget);
}
