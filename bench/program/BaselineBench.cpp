// The least a Qt Widgets program with a polled display can be: one window, one label, a 500 ms
// timer that sets the label's text. The window program's figures are read against this one's, run
// on the same machine, Qt and build type, so that Qt's own cost is not charged to the tester.
#include "ProgramProbe.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char** argv) {
    probe::MarkMain();
    const auto options = probe::ParseOptions(argc, argv);
    if (!options)
        return 2;
    QApplication application(argc, argv);
    QMainWindow window;
    // The label starts with its object name as its text, as the tester's poll labels do, so the
    // probe tells the first poll the same way.
    auto* label = new QLabel(QStringLiteral("Label9"), &window);
    label->setObjectName(QStringLiteral("Label9"));
    window.setCentralWidget(label);
    auto* timer = new QTimer(&window);
    timer->setInterval(500);
    int ticks = 0;
    QObject::connect(timer, &QTimer::timeout, label,
                     [label, &ticks] { label->setText(QString::number(++ticks)); });
    timer->start();
    probe::Watch(*options, &window, timer, {label}, label);
    window.show();
    return QApplication::exec();
}
