#pragma once

// The live view's look without Qt's picture files: the pictures of its toolbar and menus drawn in
// code at the size and pixel density they are shown at, and a style that draws what Qt's style
// draws from files in code or from those files read directly. Reading the first picture file
// through Qt makes it load and ask every image-format plugin; the standard icons' files are
// decoded at every size they hold before the window's first frame; and a 16-pixel file blurs
// when a HiDPI screen scales it up.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QProxyStyle>
#include <cstddef>

enum class TPicture {
    Pause,   // two bars
    Play,    // a triangle
    Single,  // two triangles
    Clear,   // a brush
    Cursors, // an arrow to the right in a green disc
    Shorter, // an arrow up in a green disc
    Longer,  // an arrow down in a green disc
    Save,    // a diskette
    SaveAll, // a drive
    Copy,    // a page under a magnifier
    Quit,    // a cross
    More,    // a chevron: the toolbar's and the menu bar's extension button
};

QIcon DrawnIcon(TPicture picture);

// The colour of the index-th of several traces: the eight of a palette that readers with the
// common kinds of colour blindness tell apart (orange, sky blue, bluish green, yellow, vermilion,
// reddish purple, blue, and white for the palette's black, which a dark screen would hide), in
// that order, then again; a trace past the eighth is drawn dashed (TraceDashed).
QColor TraceColour(std::size_t index);
bool TraceDashed(std::size_t index);
// How many traces have a colour of their own.
constexpr std::size_t TraceColours = 8;

// The application's style, as it is, with three changes. The toolbar's and the menu bar's
// extension buttons get the chevron above (their constructors ask for it). Over Qt's Fusion
// style, a group box's frame is Fusion's own picture, read as the PNG it is instead of through
// the plugins, and drawn where Fusion draws it: the same pixels. And a horizontal toolbar is
// drawn by the base style in narrow slices: the same pixels, but Fusion's translucent line along
// a wide toolbar is more than Qt's raster engine draws alone; it hands it to a pool of threads,
// which it first starts (one per processor), during the window's first frame.
class TScopeStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                       const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;

private:
    mutable QPixmap GroupBoxFrame;
    mutable bool FrameRead = false;
};
