// The programs take no command-line options, and Qt's own options must not reach the window
// either. Each case runs in a process of its own (a QApplication is made once per process), which
// builds the application as the program entry does and reports what the window became.
#include "HelpViewer.h"
#include "SimulatedPort.h"
#include "TestFiles.h"
#include "Unit1.h"
#include "WindowMain.h"

#include <QApplication>
#include <QStyle>
#include <QTest>
#include <QWindow>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Seen {
    std::string Platform;
    Qt::LayoutDirection Direction;
    std::string Title;
    std::string Style;
    QStringList Arguments;
};

// Makes the application from the given command line (through TToolkitArguments, or handed to Qt
// whole as a control), shows the window and says what it became.
Seen Run(std::vector<std::string> commandLine, bool throughTheProgramEntry) {
    std::vector<char*> argv;
    for (std::string& argument : commandLine)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(commandLine.size());

    TToolkitArguments toolkit(argc, argv.data());
    int& count = throughTheProgramEntry ? toolkit.Count : argc;
    char** values = throughTheProgramEntry ? toolkit.Values : argv.data();
    QApplication application(count, values);
    TemporaryFolder folder;
    platform::SimulatedPort port;
    platform::NullHelpViewer help;
    TForm1 form(port, folder.Path + "/korvan12", help);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        std::fprintf(stderr, "the window was not shown\n");
    return {QGuiApplication::platformName().toStdString(), form.layoutDirection(),
            form.windowHandle()->title().toStdString(), QApplication::style()->name().toStdString(),
            QCoreApplication::arguments()};
}

// What the window is without any option.
Seen Plain() {
    return {"offscreen", Qt::LeftToRight, "Tester KORVAN-12", "fusion", {}};
}

struct Case {
    const char* Name;
    std::vector<std::string> CommandLine;
};

const Case Cases[] = {
    {"Reverse", {"korvan12-sim", "-reverse"}},
    {"WindowTitle", {"korvan12-sim", "-qwindowtitle", "Other"}},
    {"Style", {"korvan12-sim", "-style", "windows"}},
    {"Platform", {"korvan12-sim", "-platform", "minimal"}},
    {"Everything",
     {"korvan12-sim", "-reverse", "-qwindowtitle", "Other", "-style=windows", "-platform",
      "minimal", "--unknown", "file"}},
};

// Exits 0 when the window is as without options, else says how it differs and exits 1.
void ExpectPlain(const Case& c, bool throughTheProgramEntry) {
    const Seen seen = Run(c.CommandLine, throughTheProgramEntry);
    const Seen plain = Plain();
    bool same = seen.Platform == plain.Platform && seen.Direction == plain.Direction &&
                seen.Title == plain.Title && seen.Style == plain.Style;
    if (throughTheProgramEntry)
        same = same && seen.Arguments == QStringList{QString::fromStdString(c.CommandLine[0])};
    std::fprintf(stderr, "platform %s, %s, title \"%s\", style %s\n", seen.Platform.c_str(),
                 seen.Direction == Qt::LeftToRight ? "left to right" : "right to left",
                 seen.Title.c_str(), seen.Style.c_str());
    std::fflush(stderr);
    std::_Exit(same ? 0 : 1);
}

class CommandLine : public testing::TestWithParam<Case> {};

TEST_P(CommandLine, ChangesNothingThroughTheProgramEntry) {
    EXPECT_EXIT(ExpectPlain(GetParam(), true), testing::ExitedWithCode(0), "platform offscreen");
}

// The control: the same command line handed to Qt whole does change the window, so the check
// above can see the options when they reach Qt.
TEST_P(CommandLine, WouldChangeTheWindowWereItHandedToQt) {
    EXPECT_EXIT(ExpectPlain(GetParam(), false), testing::ExitedWithCode(1), "");
}

INSTANTIATE_TEST_SUITE_P(QtOptions, CommandLine, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case>& c) { return c.param.Name; });

TEST(ToolkitArguments, AreTheProgramsNameAlone) {
    const struct {
        std::vector<const char*> CommandLine;
        const char* Name;
    } cases[] = {
        {{"korvan12", "-reverse", "-qwindowtitle", "Other"}, "korvan12"},
        {{"/opt/korvan12/sim/korvan12-sim"}, "/opt/korvan12/sim/korvan12-sim"},
        {{}, "korvan12"}, // started without even a name
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (const char* argument : c.CommandLine)
            argv.push_back(const_cast<char*>(argument));
        argv.push_back(nullptr);
        const TToolkitArguments toolkit(static_cast<int>(c.CommandLine.size()), argv.data());
        EXPECT_EQ(toolkit.Count, 1);
        ASSERT_NE(toolkit.Values[0], nullptr);
        EXPECT_STREQ(toolkit.Values[0], c.Name);
        EXPECT_EQ(toolkit.Values[1], nullptr);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    // Each case starts afresh in a new process: no QApplication exists in this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
