// The stored layout, the start-up state and the small text rules of the window.
#include "CloseFailure.h"
#include "WindowFixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QFontMetrics>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Layout = WindowFixture;

struct Component {
    const char* Name;
    const char* Kind;
    const char* Parent;
    QRect Geometry; // a label's size is that of its text, so only its place counts
    const char* Text;
    bool Checked = false;
};

// In the stored order. "Form1" stands for the window's client area.
const Component Components[] = {
    {"Panel1", "QFrame", "Form1", {8, 104, 153, 169}, ""},
    {"Bevel1", "QFrame", "Panel1", {8, 120, 137, 41}, ""},
    {"Label1", "QLabel", "Panel1", {8, 6, 0, 0}, "ADC converter"},
    {"Label8", "QLabel", "Panel1", {16, 124, 0, 0}, "Register: "},
    {"Label9", "QLabel", "Panel1", {80, 124, 0, 0}, "Label9"},
    {"Label10", "QLabel", "Panel1", {16, 140, 0, 0}, "Voltage [V]:"},
    {"Label11", "QLabel", "Panel1", {80, 140, 0, 0}, "Label11"},
    {"GroupBox2", "QGroupBox", "Panel1", {8, 24, 65, 89}, "Range"},
    {"RadioButton5", "QRadioButton", "GroupBox2", {8, 16, 49, 17}, "10 V", true},
    {"RadioButton6", "QRadioButton", "GroupBox2", {8, 32, 49, 17}, "4 V"},
    {"RadioButton7", "QRadioButton", "GroupBox2", {8, 48, 49, 17}, "1 V"},
    {"RadioButton8", "QRadioButton", "GroupBox2", {8, 64, 49, 17}, "0.4 V"},
    {"GroupBox3", "QGroupBox", "Panel1", {80, 24, 65, 57}, "Input "},
    {"RadioButton9", "QRadioButton", "GroupBox3", {8, 16, 49, 17}, "A", true},
    {"RadioButton10", "QRadioButton", "GroupBox3", {8, 32, 49, 17}, "B"},
    {"Panel2", "QFrame", "Form1", {168, 104, 145, 169}, ""},
    {"Label2", "QLabel", "Panel2", {8, 6, 0, 0}, "DAC converter"},
    {"Label7", "QLabel", "Panel2", {8, 124, 0, 0}, "Output (0..4095):"},
    {"Label12", "QLabel", "Panel2", {8, 148, 0, 0}, "Voltage [V]:"},
    {"Label13", "QLabel", "Panel2", {96, 148, 0, 0}, "0.0000"},
    {"Edit2", "QLineEdit", "Panel2", {96, 120, 41, 21}, "2048"},
    {"GroupBox1", "QGroupBox", "Panel2", {8, 24, 129, 89}, "Range"},
    {"RadioButton1", "QRadioButton", "GroupBox1", {8, 16, 65, 17}, "10 V", true},
    {"RadioButton2", "QRadioButton", "GroupBox1", {8, 32, 65, 17}, "4 V"},
    {"RadioButton3", "QRadioButton", "GroupBox1", {8, 48, 65, 17}, "1 V"},
    {"RadioButton4", "QRadioButton", "GroupBox1", {8, 64, 65, 17}, "0.4 V"},
    {"Panel3", "QFrame", "Form1", {8, 8, 305, 89}, ""},
    {"Label3", "QLabel", "Panel3", {8, 12, 0, 0}, "Output port:"},
    {"Label4", "QLabel", "Panel3", {8, 36, 0, 0}, "Module address:"},
    {"Label5", "QLabel", "Panel3", {8, 68, 0, 0}, "Control byte (244):"},
    {"Label6", "QLabel", "Panel3", {104, 68, 0, 0}, "Label6"},
    {"Button1", "QPushButton", "Panel3", {232, 56, 65, 25}, "Reset"},
    // The stored "ComboBox1" and "Edit1" are replaced by FormCreate before anyone sees them.
    {"ComboBox1", "QComboBox", "Panel3", {96, 8, 57, 21}, "LPT1"},
    {"Edit1", "QLineEdit", "Panel3", {96, 32, 57, 21}, "144"},
};

struct MenuItem {
    const char* Name;
    const char* Parent;
    const char* Caption;
};

const MenuItem MenuItems[] = {
    {"File1", "MainMenu1", "&File"},          {"Exit1", "File1", "&Exit"},
    {"Help1", "MainMenu1", "&Help"},          {"Helpindex1", "Help1", "&Help index"},
    {"Findmodule1", "Help1", "&Find module"}, {"About1", "Help1", "&About ..."},
};

TEST_F(Layout, EveryComponentHasItsStoredKindParentPlaceTextAndState) {
    TForm1& form = Create();
    const QWidget* client = form.findChild<QScrollArea*>()->widget();
    std::set<std::string> names;
    std::vector<const QObject*> order;
    for (const Component& c : Components) {
        SCOPED_TRACE(c.Name);
        auto* widget = Find<QWidget>(c.Name);
        ASSERT_NE(widget, nullptr);
        names.insert(c.Name);
        order.push_back(widget);
        EXPECT_STREQ(widget->metaObject()->className(), c.Kind);
        const QWidget* parent = widget->parentWidget();
        if (std::string(c.Parent) == "Form1") {
            EXPECT_EQ(parent, client);
        } else {
            EXPECT_EQ(parent->objectName().toStdString(), c.Parent);
        }
        EXPECT_EQ(ShownText(widget).value_or(""), c.Text);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(label->pos(), c.Geometry.topLeft());
            EXPECT_EQ(label->size(), label->sizeHint()) << "labels size themselves to their text";
            EXPECT_EQ(label->height(), 13);
        } else {
            EXPECT_EQ(widget->geometry(), c.Geometry);
        }
        if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            EXPECT_EQ(radio->isChecked(), c.Checked);
        }
        const bool bold = std::string(c.Name) == "Label1" || std::string(c.Name) == "Label2";
        EXPECT_EQ(widget->font().bold(), bold);
        EXPECT_EQ(widget->font().pixelSize(), 11);
    }
    // Creation order is Qt's stacking and tab order: siblings must come in the stored order.
    for (std::size_t i = 1; i < order.size(); ++i) {
        const QObject* parent = order[i]->parent();
        const QObjectList& siblings = parent->children();
        for (std::size_t j = 0; j < i; ++j) {
            if (order[j]->parent() == parent) {
                EXPECT_LT(siblings.indexOf(order[j]), siblings.indexOf(order[i]))
                    << Components[j].Name << " before " << Components[i].Name;
            }
        }
    }

    for (const char* name : {"Panel1", "Panel2", "Panel3"})
        EXPECT_EQ(Find<QFrame>(name)->frameStyle(), QFrame::Panel | QFrame::Sunken) << name;
    EXPECT_EQ(Find<QFrame>("Bevel1")->frameStyle(), QFrame::Box | QFrame::Raised);

    auto* combo = Find<QComboBox>("ComboBox1");
    EXPECT_TRUE(combo->isEditable());
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), "LPT1");
    EXPECT_EQ(combo->itemText(1), "LPT2");
    auto* reset = Find<QPushButton>("Button1");
    EXPECT_FALSE(reset->isDefault());
    EXPECT_FALSE(reset->autoDefault());

    // The menu bar, its items and their captions.
    auto* bar = Find<QMenuBar>("MainMenu1");
    ASSERT_NE(bar, nullptr);
    names.insert("MainMenu1");
    EXPECT_EQ(form.menuBar(), bar);
    for (const MenuItem& item : MenuItems) {
        SCOPED_TRACE(item.Name);
        names.insert(item.Name);
        if (auto* menu = form.findChild<QMenu*>(QLatin1String(item.Name))) {
            EXPECT_EQ(menu->title().toStdString(), item.Caption);
            EXPECT_TRUE(bar->actions().contains(menu->menuAction()));
        } else if (auto* action = Find<QAction>(item.Name)) {
            EXPECT_EQ(action->text().toStdString(), item.Caption);
            EXPECT_TRUE(Find<QMenu>(item.Parent)->actions().contains(action));
            EXPECT_TRUE(action->shortcut().isEmpty()) << "no item has a shortcut key";
        }
    }
    auto* timer = Find<QTimer>("Timer1");
    ASSERT_NE(timer, nullptr);
    names.insert("Timer1");
    EXPECT_EQ(timer->interval(), 500);
    EXPECT_TRUE(timer->isActive()) << "armed when the window is created";
    EXPECT_EQ(names.size(), 42u);

    // 13 pixels of text height, as the layout was made for.
    EXPECT_EQ(QFontMetrics(form.font()).height(), 13);
    EXPECT_EQ(form.objectName(), "Form1");
}

// Labels grow with their text, so the font must be narrow enough for the stored places.
TEST_F(Layout, EveryLabelEndsBeforeWhatStandsRightOfIt) {
    Create();
    const struct {
        const char* Label;
        const char* Right;
    } pairs[] = {
        {"Label3", "ComboBox1"}, {"Label4", "Edit1"}, {"Label5", "Label6"},   {"Label8", "Label9"},
        {"Label10", "Label11"},  {"Label7", "Edit2"}, {"Label12", "Label13"},
    };
    for (const auto& pair : pairs)
        EXPECT_LT(Find<QWidget>(pair.Label)->geometry().right(), Find<QWidget>(pair.Right)->x())
            << pair.Label << " runs into " << pair.Right;
}

TEST_F(Layout, CaptionIsTheStoredOneFollowedByTheProgramsSuffix) {
    const struct {
        QString Suffix;
        QString Caption;
    } cases[] = {
        {{}, QStringLiteral("Tester KORVAN-12")},
        {QStringLiteral(" \u2014 simulated module"),
         QStringLiteral("Tester KORVAN-12 \u2014 simulated module")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Create(c.Suffix).windowTitle(), c.Caption);
        Form.reset();
    }
}

TEST_F(Layout, WindowOpensAtItsStoredPlaceAndSize) {
    TForm1& form = Open();
    // The offscreen platform gives a window a frame of 2 pixels once its position includes one.
    EXPECT_EQ(form.windowHandle()->frameMargins(), QMargins(2, 2, 2, 2));
    EXPECT_EQ(form.frameGeometry(), QRect(266, 104, 330, 328));
    EXPECT_EQ(form.size(), QSize(326, 324));
}

TEST_F(Layout, ClientAreaScrollsOnlyWhenTheWindowIsSmallerThanItsComponents) {
    TForm1& form = Open();
    auto* area = form.findChild<QScrollArea*>();
    QApplication::processEvents();
    EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(area->verticalScrollBar()->maximum(), 0);

    form.resize(200, 150);
    QApplication::processEvents();
    EXPECT_GT(area->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
    // The components keep their places and sizes.
    EXPECT_EQ(Find<QWidget>("Panel2")->geometry(), QRect(168, 104, 145, 169));
}

// Focus goes to the first tab stop on activation; Tab visits the checked button of each group box,
// never the others.
TEST_F(Layout, TabVisitsTheCheckedButtonsTheEditBoxesAndTheButtonInTheStoredOrder) {
    Open();
    const auto visit = [] {
        std::vector<std::string> names;
        for (int i = 0; i < 8; ++i) {
            QWidget* focus = QApplication::focusWidget();
            // The combo box's field takes the focus on the combo box's behalf.
            while (focus != nullptr && focus->objectName().isEmpty())
                focus = focus->parentWidget();
            names.push_back(focus ? focus->objectName().toStdString() : "(none)");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        return names;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(visit(), (Names{"RadioButton5", "RadioButton9", "Edit2", "RadioButton1", "Button1",
                              "ComboBox1", "Edit1", "RadioButton5"}));

    // After the operator selects other buttons, they are the tab stops of their groups...
    Click("RadioButton10");
    Click("RadioButton7");
    EXPECT_EQ(visit(), (Names{"RadioButton7", "RadioButton10", "Edit2", "RadioButton1", "Button1",
                              "ComboBox1", "Edit1", "RadioButton7"}));
    // ... and after the reset the default buttons are again.
    Click("Button1");
    Find<QWidget>("Edit1")->setFocus();
    EXPECT_EQ(visit(), (Names{"Edit1", "RadioButton5", "RadioButton9", "Edit2", "RadioButton1",
                              "Button1", "ComboBox1", "Edit1"}));
}

using StartUp = WindowFixture;

TEST_F(StartUp, ShowsThePortAndAddressOfTheSettingsWithoutRunningABinding) {
    const struct {
        const char* Settings; // nullptr: no settings file
        const char* Combo;
        int Index;
        const char* Address;
        const char* PortName; // as the tester holds it: FormCreate's selection changes nothing
        const char* Writes;
    } cases[] = {
        {nullptr, "LPT1", 0, "144", "", "146<-0, 144<-8, 145<-0"},
        {"[Setup]\nPort=LPT2\nAddress=200\n", "LPT2", 1, "200", "LPT2",
         "LPT2:202<-0, LPT2:200<-8, LPT2:201<-0"},
        {"[Setup]\nPort=lpt2\n", "LPT1", 0, "144", "lpt2", "146<-0, 144<-8, 145<-0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Settings ? c.Settings : "no settings file");
        std::filesystem::remove(SettingsPath());
        if (c.Settings != nullptr)
            WriteSettings(c.Settings);
        Create();
        EXPECT_EQ(Text("ComboBox1"), c.Combo);
        EXPECT_EQ(Find<QComboBox>("ComboBox1")->currentIndex(), c.Index);
        EXPECT_EQ(Text("Edit1"), c.Address);
        EXPECT_EQ(Text("Edit2"), "2048");
        EXPECT_EQ(Text("Label13"), "0.0000");
        EXPECT_EQ(Form->Tester.PortName(), c.PortName);
        EXPECT_EQ(TakeWrites(Port), c.Writes) << "Start's writes and nothing else";
        Form.reset();
    }
}

TEST_F(StartUp, FocusIsOnRadioButton5AndTheReadingsShowTheStoredTextsUntilTheFirstTick) {
    Open();
    EXPECT_EQ(QApplication::focusWidget(), Find<QWidget>("RadioButton5"));
    EXPECT_EQ(Text("Label6"), "Label6");
    EXPECT_EQ(Text("Label9"), "Label9");
    EXPECT_EQ(Text("Label11"), "Label11");
    QTest::qWait(900);
    EXPECT_EQ(Text("Label6"), "244");
    EXPECT_EQ(Text("Label9"), "500");
    EXPECT_EQ(Text("Label11"), "1.2200");
}

TEST(TextRules, ApplicationTitleIsTheFileNameWithTheRestOfItInLowerCase) {
    const struct {
        const char* Path;
        const char* Title;
    } cases[] = {
        {"/opt/korvan/korvan12", "korvan12"},
        {"/opt/korvan/Korvan12-SIM.bin", "Korvan12-sim"},
        {"/opt/KORVAN/KORVAN12.EXE", "Korvan12"},
        {"/opt/korvan/korvan12.sim.exe", "korvan12.sim"}, // only the last extension goes
        {"/opt/korvan.d/Tester", "Tester"},               // a dot in the folder is no extension
        {"korvan12-sim", "korvan12-sim"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApplicationTitle(c.Path).toStdString(), c.Title) << c.Path;
}

TEST(TextRules, FullStopIsAddedWhenTheLastCharacterSortsAfterIt) {
    const struct {
        std::string Message;
        std::string Shown;
    } cases[] = {
        {"Unable to write to /tmp/korvan12.ini", "Unable to write to /tmp/korvan12.ini."},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},              // '!' sorts before '.'
        {"a-", "a-"},                    // '-' is the character just before '.'
        {"a/", "a/."},                   // '/' is the character just after it
        {"caf\xC3\xA9", "caf\xC3\xA9."}, // bytes above 127 sort after it
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithFullStop(c.Message), c.Shown) << c.Message;
}

// Below the message of a failed close: the file tried, the reason, and the remedy that fits the
// case. Joining the group is advised only for the bench's shared settings and a user outside it.
TEST(TextRules, CloseFailureDetailsNameTheFileTheReasonAndTheRemedyThatFits) {
    using Refusal = platform::IniWriteError::Refusal;
    using Standing = platform::GroupStanding;
    const std::string shared = "/var/lib/korvan12/korvan12.ini";
    const std::string file = "File: " + shared + "\n";
    // What the close left: the folder there or not, the user's own or not, the file's group.
    const TCloser::TFound left{};
    const TCloser::TFound fileInGroup{true, false, true};
    const TCloser::TFound folderGone{false, false, false};
    const TCloser::TFound ownFolder{true, true, false};
    const struct {
        const char* Case;
        int Code;
        std::string Reason;
        Refusal Rule;
        std::string File;
        bool Shared;
        Standing Who;
        TCloser::TFound Found;
        std::string Shown;
    } cases[] = {
        {"shared, outside the group", EACCES, "Permission denied", Refusal::None, shared, true,
         Standing::NotListed, left,
         file + "Permission denied.\n\nSettings that the bench's operators share can be stored "
                "only by members of group lp: ask the administrator to add you to it (sudo "
                "adduser alice lp), then log out and in again."},
        {"shared, listed after the session began", EPERM, "Operation not permitted", Refusal::None,
         shared, true, Standing::AfterNewLogin, left,
         file + "Operation not permitted.\n\nalice was added to group lp after this session "
                "began; a running session keeps its old groups: log out and in again."},
        {"shared, a member kept out by the file", EACCES, "Permission denied", Refusal::None,
         shared, true, Standing::Member, left,
         file +
             "Permission denied.\n\nThe file's owner or the administrator can give it back to "
             "the group: sudo chgrp lp " +
             shared + " && sudo chmod 0664 " + shared},
        {"shared, a member kept out by the mode of a file of the group", EACCES,
         "Permission denied", Refusal::None, shared, true, Standing::Member, fileInGroup,
         file +
             "Permission denied.\n\nThe file's owner or the administrator can give the group its "
             "permission back: sudo chmod 0664 " +
             shared},
        {"the settings folder removed", ENOENT, "No such file or directory", Refusal::None, shared,
         false, Standing::Member, folderGone,
         file + "No such file or directory.\n\nThe folder /var/lib/korvan12 is gone; reinstalling "
                "the package makes it again: sudo apt-get install --reinstall korvan12"},
        {"the new file moved away during the close", ENOENT, "No such file or directory",
         Refusal::None, shared, true, Standing::Member, left,
         file + "No such file or directory.\n\nAnother program moved the new file away before it "
                "took the settings file's name; the next close writes it again."},
        {"a private install", EACCES, "Permission denied", Refusal::None, "/opt/bench/korvan12.ini",
         false, Standing::NotListed, left,
         "File: /opt/bench/korvan12.ini\nPermission denied.\n\nAsk the owner of /opt/bench to "
         "let you write there."},
        {"no space", ENOSPC, "No space left on device", Refusal::None, shared, true,
         Standing::NotListed, left, file + "No space left on device."},
        {"read-only", 0, "The file is read-only", Refusal::ReadOnly, shared, true, Standing::Member,
         left,
         file +
             "The file is read-only.\n\nSomeone made it read-only on purpose; its owner or the "
             "administrator can make it writable again: chmod ug+w " +
             shared},
        {"a folder under the name", 0, "A folder stands under the settings file's name",
         Refusal::FolderUnderName, "/home/al ice/k12/korvan12.ini", false, Standing::Member, left,
         "File: /home/al ice/k12/korvan12.ini\nA folder stands under the settings file's name."
         "\n\nOnly the administrator should remove it, after a look at what it holds: sudo rm -r "
         "'/home/al ice/k12/korvan12.ini'"},
        {"a folder under the name in the user's own folder", 0,
         "A folder stands under the settings file's name", Refusal::FolderUnderName,
         "/home/al ice/.config/korvan12-sim/korvan12.ini", false, Standing::Member, ownFolder,
         "File: /home/al ice/.config/korvan12-sim/korvan12.ini\nA folder stands under the settings "
         "file's name.\n\nIt stands in a folder of your own: after a look at what it holds, remove "
         "it: rm -r '/home/al ice/.config/korvan12-sim/korvan12.ini'"},
        {"replaced", 0, "Another program replaced the new file", Refusal::Replaced, shared, true,
         Standing::Member, left,
         file + "Another program replaced the new file.\n\nThe next close replaces what stands "
                "there now."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const platform::IniWriteError error("/usr/lib/korvan12/korvan12.ini", c.Code, c.Reason,
                                            c.Rule, c.File,
                                            c.Shared ? std::optional<gid_t>(7) : std::nullopt);
        EXPECT_STREQ(error.what(), "Unable to write to /usr/lib/korvan12/korvan12.ini");
        EXPECT_EQ(CloseFailureDetails(error, TCloser{"alice", "lp", c.Who, c.Found}), c.Shown);
    }
}

// What the close left is read from the files themselves: the folder there or not, whose it is, and
// the file's group; and a real failed write gets the remedy that fits it.
TEST(TextRules, CloseFailureAdviceFollowsWhatTheCloseLeft) {
    using Refusal = platform::IniWriteError::Refusal;
    TemporaryFolder temporary;
    const bool root = getuid() == 0; // root's own folders are the system's
    const std::string settings = temporary.Path + "/korvan12.ini";
    WriteBytes(settings, "[Setup]\n");
    struct stat status {};
    ASSERT_EQ(stat(settings.c_str(), &status), 0);
    const auto found = [](const std::string& file, std::optional<gid_t> shared) {
        return TCloser::Of(platform::IniWriteError(file, EACCES, "Permission denied", Refusal::None,
                                                   file, shared))
            .Found;
    };

    const TCloser::TFound own = found(settings, std::nullopt);
    EXPECT_TRUE(own.FolderThere);
    EXPECT_EQ(own.OwnFolder, !root);
    EXPECT_FALSE(own.FileInGroup);
    const TCloser::TFound inGroup = found(settings, status.st_gid);
    EXPECT_TRUE(inGroup.FileInGroup);
    EXPECT_FALSE(inGroup.OwnFolder) << "a shared folder is nobody's own";
    EXPECT_FALSE(found(settings, status.st_gid + 1).FileInGroup);
    EXPECT_FALSE(found(temporary.Path + "/gone/korvan12.ini", std::nullopt).FolderThere);
    EXPECT_FALSE(found("/korvan12.ini", std::nullopt).OwnFolder) << "root's folder";

    // The remedy for what a real write meets.
    const auto failedClose = [](const std::string& path) {
        try {
            platform::IniFile(path).WriteString("Setup", "Port", "LPT1");
        } catch (const platform::IniWriteError& error) {
            return CloseFailureDetails(error, TCloser::Of(error));
        }
        return std::string("stored");
    };
    const std::string folderUnderName = temporary.Path + "/k12/korvan12.ini";
    std::filesystem::create_directories(folderUnderName);
    const std::string removal = failedClose(folderUnderName);
    EXPECT_NE(removal.find((root ? "sudo rm -r "
                                 : "own: after a look at what it holds, remove "
                                   "it: rm -r ") +
                           folderUnderName),
              std::string::npos)
        << removal;
    const std::string missing = failedClose(temporary.Path + "/gone/korvan12.ini");
    EXPECT_NE(missing.find("No such file or directory.\n\nThe folder " + temporary.Path +
                           "/gone is gone; reinstalling the package makes it again: sudo apt-get "
                           "install --reinstall korvan12"),
              std::string::npos)
        << missing;
}

TEST(TextRules, JumpMacroNamesTheTopicAndIsCutTo255Characters) {
    EXPECT_EQ(JumpIdMacro(""), "JumpID(\"\",\"\")");
    EXPECT_EQ(JumpIdMacro("intro"), "JumpID(\"\",\"intro\")");
    const std::string longTopic(300, 't');
    EXPECT_EQ(JumpIdMacro(longTopic), "JumpID(\"\",\"" + std::string(244, 't'));
}

} // namespace
