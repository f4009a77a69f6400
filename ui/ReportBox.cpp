/*
 * Centres the message box in the available area of its parent window's screen, or of its own
 * screen without a parent, once the base class has handled the show event.
 */
#include "ReportBox.h"

#include <QScreen>
#include <QShowEvent>
#include <QWidget>

void TReportBox::showEvent(QShowEvent* event) {
    QMessageBox::showEvent(event);
    const QWidget* window = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    QScreen* screen = window != nullptr ? window->screen() : this->screen();
    // A spontaneous show comes from the window system, such as a restore after minimising, and
    // leaves the box where it is.
    if (screen == nullptr || event->spontaneous())
        return;
    // The box's frame is taken to be as wide as the window's; move() places the frame.
    const QMargins frame = window != nullptr ? FrameOf(*window) : QMargins();
    const QRect available = screen->availableGeometry();
    const QSize outer = size().grownBy(frame);
    // An available width of 1920 and an outer width of 400 give an offset of 760.
    move(available.x() + (available.width() - outer.width()) / 2,
         available.y() + (available.height() - outer.height()) / 2);
}

QMargins TReportBox::FrameOf(const QWidget& window) {
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}
