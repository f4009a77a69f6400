// The window's stored form as the least Qt Widgets program builds it: the same components, texts
// and font (TStoredLayout, WindowFont) in a main window of the same size, and a 500 ms timer that
// sets the three polled labels, but no tester, no port, no settings file, no style of ours and no
// bindings. The window program's first frame read against this one's is what the tester and its
// look add to the form that Qt alone costs.
#include "ProgramProbe.h"
#include "StoredLayout.h"
#include "WindowLook.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

namespace {

// The window's outer size as stored; Qt takes it as the inner one until the frame is known, as
// the window does.
constexpr QSize StoredSize{330, 328};

struct TBareForm : QMainWindow, TStoredLayout {
    TBareForm() {
        setObjectName(QStringLiteral("Form1"));
        setWindowTitle(QStringLiteral("Tester KORVAN-12 (simulated)"));
        setFont(WindowFont());
        Build(*this);
        resize(StoredSize);
    }
};

} // namespace

int main(int argc, char** argv) {
    probe::MarkMain();
    const auto options = probe::ParseOptions(argc, argv);
    if (!options)
        return 2;
    QApplication application(argc, argv);
    TBareForm window;
    auto* timer = new QTimer(&window);
    timer->setInterval(500);
    int ticks = 0;
    QObject::connect(timer, &QTimer::timeout, &window, [&window, &ticks] {
        ++ticks;
        window.Label6->setText(QString::number(ticks));
        window.Label9->setText(QString::number(ticks));
        window.Label11->setText(QString::number(ticks));
    });
    timer->start();
    probe::Watch(*options, &window, timer, {window.Label6, window.Label9, window.Label11},
                 window.Label9);
    window.show();
    return QApplication::exec();
}
