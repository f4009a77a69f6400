#pragma once

#include <QFont>
#include <QProxyStyle>

// The window's look: the font the stored layout was made for and the styles that draw it as it
// was drawn. The form takes the font; a program built on the window takes both.

QFont WindowFont();

// Gives the whole program the window's font and Qt style (the window sets both on itself, so it
// looks the same without this): nothing then loads the faces of Qt's default font, or Qt's icon
// files for the menu bar. Call once the application exists, before the window is made.
void UseWindowLookThroughout();

// Group boxes as the layout expects them: the title sits on the frame's top line, which is
// interrupted behind it, so the first button at 16 pixels clears the frame. Qt's own styles draw
// the title above the frame and the line through the first button. Only the frame and the title
// move; the box and its buttons keep their stored geometry.
class TGroupBoxStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override;

private:
    static constexpr int TitleIndent = 8;
    static constexpr int TitleGap = 2;
};
