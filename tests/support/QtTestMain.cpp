// The window tests run on Qt's offscreen platform: they drive the real widgets, but need no
// display.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Also when run by hand or listed by ctest's discovery, which sets no environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // The programs end when their window closes; a test process goes on to the next test, and a
    // quit would make every later modal box return at once.
    QApplication::setQuitOnLastWindowClosed(false);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
