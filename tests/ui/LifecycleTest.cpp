// The timer, the ways to close the window, the modal messages and the help file.
#include "WindowFixture.h"

#include <QPushButton>
#include <QWindow>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

using Timer = WindowFixture;

// One poll of the module at 144 with 1.22 V on input A: identification byte 244, then the input
// high byte (count 500 = 0x1F4 with the positive bit 0x40) and low byte.
constexpr const char* OnePoll = "146->244, 145->65, 144->244";

TEST_F(Timer, TicksComeOnlyFromTheEventLoopAndALongWaitIsFollowedByOneTick) {
    Create();
    Form->show();
    // However long the program takes before the event loop runs, no tick comes.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(TakeBus(Port), "146<-0, 144<-8, 145<-0") << "Start's writes only";
    EXPECT_EQ(Text("Label6"), "Label6");

    // The event loop then delivers one tick, not the two that fell due.
    QApplication::processEvents();
    EXPECT_EQ(TakeBus(Port), OnePoll);
    EXPECT_EQ(Text("Label6"), "244");
    EXPECT_EQ(Text("Label9"), "500");
    EXPECT_EQ(Text("Label11"), "1.2200");
    QTest::qWait(150);
    EXPECT_EQ(TakeBus(Port), "") << "the next tick is half a second after the last one";

    // The same after a binding that keeps the event loop waiting for three periods.
    std::this_thread::sleep_for(1700ms);
    QApplication::processEvents();
    EXPECT_EQ(TakeBus(Port), OnePoll);
    QTest::qWait(1200);
    EXPECT_FALSE(TakeBus(Port).empty()) << "and then the ticks go on";
}

struct CloseWay {
    const char* Name;
    std::function<void(WindowFixture&)> Close;
};

void PrintTo(const CloseWay& way, std::ostream* out) {
    *out << way.Name;
}

class Closing : public WindowFixture, public testing::WithParamInterface<CloseWay> {};

TEST_P(Closing, StoresTheSettingsOnceReleasesThePortAndPollsNoMore) {
    Open();
    Key("ComboBox1", Qt::Key_Down);
    Key("ComboBox1", Qt::Key_Up); // the port name becomes "LPT1" instead of the default ""
    TypeOver("Edit1", "148");
    TypeOver("Edit1", "144");
    QTest::qWait(700);
    ASSERT_EQ(Text("Label6"), "244");

    GetParam().Close(*this);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(ReadSettings(), "[Setup]\nPort=LPT1\nAddress=144\n");
    EXPECT_FALSE(Port.IsOpen());
    EXPECT_EQ(Port.CloseCalls(), 2); // Stop closes the driver, then releases it
    EXPECT_FALSE(Find<QTimer>("Timer1")->isActive());
    // A poll without the port would read 255.
    QTest::qWait(1200);
    EXPECT_EQ(Text("Label6"), "244");

    // Neither a later close request nor the end of the window stores anything again.
    WriteSettings("untouched");
    Form->close();
    Form.reset();
    EXPECT_EQ(ReadSettings(), "untouched");
    EXPECT_EQ(Port.CloseCalls(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    EveryWay, Closing,
    testing::Values(CloseWay{"Exit1ByItsAccessLetters",
                             [](WindowFixture& f) { f.ChooseMenu(Qt::Key_F, Qt::Key_E); }},
                    // The close box and the system menu's close reach the window as a close request
                    // of the window system, as does Alt+F4, which the window manager handles.
                    CloseWay{"WindowSystemRequest",
                             [](WindowFixture& f) { f.Form->windowHandle()->close(); }},
                    CloseWay{"CloseOfTheWidget", [](WindowFixture& f) { f.Form->close(); }}),
    [](const testing::TestParamInfo<CloseWay>& way) { return std::string(way.param.Name); });

using FailingClose = WindowFixture;

TEST_F(FailingClose, ShowsTheErrorKeepsTheWindowOpenAndPollingAndTheNextCloseTriesAgain) {
    // A settings file without any write permission cannot be written, also by root.
    WriteSettings("[Setup]\nPort=LPT1\n");
    ASSERT_EQ(chmod(SettingsPath().c_str(), 0444), 0);
    Open();

    WhenMessageBoxOpens errorBox([this](QMessageBox& box) {
        EXPECT_EQ(box.windowTitle(), "Korvan12-sim");
        EXPECT_EQ(box.text().toStdString(), "Unable to write to " + SettingsPath() + ".");
        EXPECT_EQ(box.informativeText().toStdString(),
                  "File: " + SettingsPath() +
                      "\nThe file is read-only.\n\nSomeone made it read-only on purpose; its owner "
                      "or the administrator can make it writable again: chmod ug+w " +
                      SettingsPath());
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
        ASSERT_EQ(box.buttons().size(), 2);
        EXPECT_EQ(static_cast<QAbstractButton*>(box.defaultButton()), box.button(QMessageBox::Ok));
        EXPECT_EQ(box.escapeButton(), box.button(QMessageBox::Ok));
        InputVolts = 2.44;
        QTest::qWait(1300);
        EXPECT_EQ(Text("Label9"), "1000") << "polls go on behind the error box";
        // Another close request meanwhile belongs to this one: no second Stop, no second box.
        WhenMessageBoxOpens second([](QMessageBox& nested) { nested.reject(); });
        Form->close();
        QTest::qWait(100);
        EXPECT_FALSE(second.Opened);
        QTest::keyClick(&box, Qt::Key_Return);
    });
    Form->close();
    EXPECT_TRUE(errorBox.Opened);
    EXPECT_TRUE(Form->isVisible());
    EXPECT_TRUE(Port.IsOpen());
    EXPECT_EQ(Port.CloseCalls(), 0);
    InputVolts = 1.22;
    QTest::qWait(800);
    EXPECT_EQ(Text("Label9"), "500") << "and after it";

    ASSERT_EQ(chmod(SettingsPath().c_str(), 0644), 0);
    Form->close();
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(ReadSettings(), "[Setup]\nPort=LPT1\nAddress=144\n");
    EXPECT_EQ(Port.CloseCalls(), 2);
}

// The error box's other button: the operator leaves without storing, the port released. Enter and
// Escape stay with OK, which keeps the window open; the keyboard reaches the other button by Tab.
TEST_F(FailingClose, CloseWithoutSavingReleasesThePortAndEndsWhileOkEnterAndEscapeStay) {
    const struct {
        const char* Way;
        std::function<void(QMessageBox&)> Answer;
        bool Leaves;
    } cases[] = {
        {"OK",
         [](QMessageBox& box) { QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton); },
         false},
        {"Enter", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, false},
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, false},
        {"Close without saving",
         [](QMessageBox& box) {
             for (QAbstractButton* button : box.buttons())
                 if (button->text() == CloseWithoutSavingText)
                     QTest::mouseClick(button, Qt::LeftButton);
         },
         true},
        {"Tab, then Space",
         [](QMessageBox& box) {
             ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
             ASSERT_NE(box.focusWidget(), nullptr);
             QTest::keyClick(box.focusWidget(), Qt::Key_Tab);
             auto* focused = qobject_cast<QAbstractButton*>(box.focusWidget());
             ASSERT_NE(focused, nullptr);
             EXPECT_EQ(focused->text(), CloseWithoutSavingText);
             QTest::keyClick(focused, Qt::Key_Space);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Way);
        const std::string stored = "[Setup]\nPort=LPT2\n";
        WriteSettings(stored);
        ASSERT_EQ(chmod(SettingsPath().c_str(), 0444), 0);
        Open();
        const int closes = Port.CloseCalls();
        WhenMessageBoxOpens errorBox([&c](QMessageBox& box) { c.Answer(box); });
        Form->close();
        EXPECT_TRUE(errorBox.Opened);
        EXPECT_EQ(Form->isVisible(), !c.Leaves);
        EXPECT_EQ(Port.IsOpen(), !c.Leaves);
        EXPECT_EQ(Port.CloseCalls() - closes, c.Leaves ? 2 : 0);
        EXPECT_EQ(Find<QTimer>("Timer1")->isActive(), !c.Leaves);
        EXPECT_EQ(ReadSettings(), stored) << "nothing stored";
        TakeBus(Port);
        QTest::qWait(600);
        EXPECT_EQ(TakeBus(Port).empty(), c.Leaves) << "polls go on only in a window left open";
        Form.reset();
        ASSERT_EQ(chmod(SettingsPath().c_str(), 0644), 0);
    }
}

using FindModule = WindowFixture;

// The scan's reads, at the control register of every candidate address; the module answers at 144.
std::string ScanReads() {
    std::string text;
    for (int candidate = 0; candidate < 252; candidate += 4)
        text += (text.empty() ? "" : ", ") + std::to_string(candidate + 2) + "->" +
                (candidate == 144 ? "244" : "255");
    return text;
}

// Unlike QTest's clicks on a widget, which go straight to it, this one passes the window system's
// modality as the operator's does.
void ClickThroughTheWindowSystem(WindowFixture& fixture, const char* name) {
    auto* widget = fixture.Find<QWidget>(name);
    QTest::mouseClick(fixture.Form->windowHandle(), Qt::LeftButton, {},
                      widget->mapTo(fixture.Form.get(), widget->rect().center()));
    QApplication::processEvents();
}

TEST_F(FindModule, ShowsTheReportModallyWhilePollsGoOnUntilEnterOrEscape) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Enter" : "Escape");
        WriteSettings("[Setup]\nPort=LPT1\n");
        InputVolts = 1.22;
        Open();
        WhenMessageBoxOpens report([this, key](QMessageBox& box) {
            EXPECT_EQ(TakeBus(Port).substr(0, ScanReads().size()), ScanReads());
            EXPECT_EQ(box.windowTitle(), "Information");
            EXPECT_EQ(box.text(), "KORVAN-12: printer port: LPT1, address: 144 ");
            EXPECT_EQ(box.icon(), QMessageBox::Information);
            EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
            EXPECT_TRUE(box.isModal());
            ClickThroughTheWindowSystem(*this, "RadioButton6");
            EXPECT_FALSE(Checked("RadioButton6")) << "the window takes no input meanwhile";
            InputVolts = 2.44;
            QTest::qWait(1300);
            EXPECT_EQ(Text("Label9"), "1000") << "polls go on behind the message";
            QTest::keyClick(&box, key);
        });
        ChooseMenu(Qt::Key_H, Qt::Key_F);
        EXPECT_TRUE(report.Opened);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(Form->isVisible());
        TakeWrites(Port);
        ClickThroughTheWindowSystem(*this, "RadioButton6");
        EXPECT_EQ(TakeWrites(Port), "146<-2") << "and takes it again after the message";
        Form.reset();
    }
}

using Menu = WindowFixture;

TEST_F(Menu, AboutDoesNothing) {
    Open();
    ChooseMenu(Qt::Key_H, Qt::Key_A);
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(Help.Calls.empty());
    EXPECT_EQ(TakeWrites(Port), "");
    EXPECT_TRUE(Form->isVisible());
}

using HelpIndex = WindowFixture;

TEST_F(HelpIndex, AsksForTheContentsBesideTheExecutableThenTheJumpOnlyWhenAccepted) {
    // Started from another working folder: the help file is still the one beside the executable.
    TemporaryFolder elsewhere;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere.Path);
    const std::string file = Folder.Path + "/korvan10.hlp";
    const std::string contents = "ShowContents " + file;
    const std::string jump = "RunMacro " + file + " JumpID(\"\",\"\")";
    const struct {
        const char* Case;
        bool Accept;
        int Uses;
        std::vector<std::string> Calls; // while the window is open, then at its end
    } cases[] = {
        {"accepted", true, 1, {contents, jump, "Quit"}},
        {"refused", false, 1, {contents, "Quit"}},
        {"twice", true, 2, {contents, jump, contents, jump, "Quit"}},
        {"never used", true, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        Help.Calls.clear();
        Help.AcceptContents = c.Accept;
        Open();
        for (int i = 0; i < c.Uses; ++i)
            ChooseMenu(Qt::Key_H, Qt::Key_H);
        Form.reset();
        EXPECT_EQ(Help.Calls, c.Calls);
    }
    std::filesystem::current_path(previous);
}

} // namespace
