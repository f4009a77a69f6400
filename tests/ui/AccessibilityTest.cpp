// The window through Qt's accessibility interface, as a screen reader or another assistive client
// sees and drives it.
#include "WindowFixture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleEditableTextInterface>
#include <QAccessibleTextInterface>
#include <sys/stat.h>

namespace {

// An assistive client talks to the window only while accessibility is active; the program leaves
// that to the platform, the test switches it on.
class Accessibility : public WindowFixture {
public:
    Accessibility() { QAccessible::setActive(true); }
    ~Accessibility() override { QAccessible::setActive(false); }

    QAccessibleInterface* Interface(QObject* object) {
        QAccessibleInterface* found = QAccessible::queryAccessibleInterface(object);
        if (found == nullptr)
            ADD_FAILURE() << "no accessible interface for " << object->objectName().toStdString();
        return found;
    }
    // A client's press of a menu item, found by its spoken name in its menu.
    void PressMenuItem(const char* menu, const char* item) {
        QAccessibleInterface* list = Interface(Find(menu));
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < list->childCount(); ++i)
            if (list->child(i)->text(QAccessible::Name) == QLatin1String(item)) {
                list->child(i)->actionInterface()->doAction(
                    QAccessibleActionInterface::pressAction());
                return;
            }
        ADD_FAILURE() << "no item " << item << " in " << menu;
    }
    // The interface a client reaches for an input control: the field inside the combo box.
    QAccessibleInterface* Field(const char* name) {
        QObject* object = Find(name);
        if (auto* combo = qobject_cast<QComboBox*>(object))
            object = combo->lineEdit();
        return Interface(object);
    }
};

TEST_F(Accessibility, InputControlsAreNamedByTheCaptionBeforeThemAndRangesApart) {
    Open();
    const struct {
        const char* Name;
        QAccessible::Role Role;
        const char* Spoken;
        const char* Shown; // the visible text is left as it is
    } cases[] = {
        {"ComboBox1", QAccessible::EditableText, "Output port", "LPT1"},
        {"Edit1", QAccessible::EditableText, "Module address", "144"},
        {"Edit2", QAccessible::EditableText, "Output (0..4095)", "2048"},
        {"GroupBox2", QAccessible::Grouping, "Input range", "Range"},
        {"GroupBox1", QAccessible::Grouping, "Output range", "Range"},
        {"GroupBox3", QAccessible::Grouping, "Input ", "Input "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QAccessibleInterface* control = Field(c.Name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->role(), c.Role);
        EXPECT_EQ(control->text(QAccessible::Name).toStdString(), c.Spoken);
        EXPECT_EQ(Text(c.Name), c.Shown);
    }
    // Each is labelled by its caption, the relation through which a client on this platform
    // names a combo box (whose own name here is its text).
    const struct {
        const char* Control;
        const char* Label;
    } labelled[] = {{"ComboBox1", "Label3"}, {"Edit1", "Label4"}, {"Edit2", "Label7"}};
    for (const auto& l : labelled) {
        SCOPED_TRACE(l.Control);
        const auto relations = Interface(Find(l.Control))->relations(QAccessible::Label);
        ASSERT_EQ(relations.size(), 1);
        EXPECT_EQ(relations.front().first->object(), Find(l.Label));
    }
    // The value a screen reader reads after the name.
    EXPECT_EQ(Field("Edit2")->text(QAccessible::Value), "2048");
}

// The ways a client changes a text: setting the whole value, or the editable-text calls.
struct ClientChange {
    const char* Name;
    std::function<void(QAccessibleInterface&)> Make;
};

void PrintTo(const ClientChange& change, std::ostream* out) {
    *out << change.Name;
}

class ClientChanges : public Accessibility, public testing::WithParamInterface<ClientChange> {};

TEST_P(ClientChanges, OfTheOutputRunTheBindingOnceAndWindowAndModuleAgree) {
    Open();
    QAccessibleInterface* edit = Field("Edit2");
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(edit->textInterface(), nullptr);
    ASSERT_NE(edit->editableTextInterface(), nullptr);
    GetParam().Make(*edit);
    QApplication::processEvents();
    EXPECT_EQ(Text("Edit2"), "1000");
    EXPECT_EQ(edit->textInterface()->text(0, edit->textInterface()->characterCount()), "1000");
    // One SetOutputText with the whole text: count 1000 = 0x3E8.
    EXPECT_EQ(TakeWrites(Port), "144<-3, 145<-232");
    EXPECT_EQ(Form->Tester.OutputText, "1000");
    EXPECT_EQ(Text("Label13"), "5.1142"); // (2048 - 1000) x 0.00488
}

INSTANTIATE_TEST_SUITE_P(EveryWay, ClientChanges,
                         testing::Values(ClientChange{"SetValue",
                                                      [](QAccessibleInterface& i) {
                                                          i.setText(QAccessible::Value, "1000");
                                                      }},
                                         ClientChange{"ReplaceText",
                                                      [](QAccessibleInterface& i) {
                                                          i.editableTextInterface()->replaceText(
                                                              0, 4, QStringLiteral("1000"));
                                                      }},
                                         ClientChange{"SelectAllAndReplace",
                                                      [](QAccessibleInterface& i) {
                                                          i.textInterface()->setSelection(0, 0, 4);
                                                          int start = 0;
                                                          int end = 0;
                                                          i.textInterface()->selection(0, &start,
                                                                                       &end);
                                                          i.editableTextInterface()->replaceText(
                                                              start, end, QStringLiteral("1000"));
                                                      }}),
                         [](const testing::TestParamInfo<ClientChange>& change) {
                             return std::string(change.param.Name);
                         });

TEST_F(Accessibility, DeletingThenInsertingRunsOncePerChange) {
    Open();
    QAccessibleEditableTextInterface* edit = Field("Edit2")->editableTextInterface();
    edit->deleteText(0, 4);
    EXPECT_EQ(TakeWrites(Port), "144<-0, 145<-0") << "the empty text is count 0";
    edit->insertText(0, QStringLiteral("7"));
    EXPECT_EQ(TakeWrites(Port), "144<-0, 145<-7");
    EXPECT_EQ(Text("Edit2"), "7");
    // A client setting the text the box already shows changes nothing and runs nothing.
    Field("Edit2")->setText(QAccessible::Value, QStringLiteral("7"));
    EXPECT_EQ(TakeWrites(Port), "");
}

TEST_F(Accessibility, AClientsAddressAndPortRunTheirBindings) {
    WriteSettings("[Setup]\nPort=lpt2\n");
    Open();
    Field("Edit1")->setText(QAccessible::Value, QStringLiteral("148"));
    EXPECT_EQ(Form->Tester.Address, 148);
    // The port name read from the settings stays until the client changes the field...
    ASSERT_EQ(Form->Tester.Bus.PortName(), "lpt2");
    Field("ComboBox1")->setText(QAccessible::Value, QStringLiteral("LPT2x"));
    QApplication::processEvents();
    // ... then the binding runs with the entry selected at that moment, as for typing.
    EXPECT_EQ(Form->Tester.Bus.PortName(), "LPT1");
    EXPECT_EQ(TakeWrites(Port), "") << "neither writes a register";
    TypeOver("Edit2", "7");
    EXPECT_EQ(TakeWrites(Port), "148<-0, 149<-7") << "the new address is used";
}

// The window's own updates still run no binding, also with a client listening.
TEST_F(Accessibility, TheWindowsOwnUpdatesRunNoBinding) {
    WriteSettings("[Setup]\nPort=lpt2\nAddress=148\n");
    Open();
    EXPECT_EQ(Form->Tester.Bus.PortName(), "lpt2") << "FormCreate's selection ran no binding";
    Field("Edit2")->setText(QAccessible::Value, QStringLiteral("100"));
    Click("RadioButton2");
    TakeWrites(Port);
    Click("Button1");
    const std::string reset = TakeWrites(Port);
    EXPECT_EQ(Text("Edit2"), "2048");
    EXPECT_EQ(reset.find("149<-0, 148<-8, 149<-0, 148<-8"), std::string::npos)
        << "no Edit2Change after Reset's own writes: " << reset;
    EXPECT_EQ(Form->Tester.OutputText, "2048");
    EXPECT_EQ(Form->Tester.Bus.PortName(), "lpt2");
}

// While a modal box is open the window takes no input, and that holds for an assistive client too:
// the text it sets is put back, a button it presses stays as it was, no binding runs and no
// register is written.
TEST_F(Accessibility, WhileAModalBoxIsOpenAClientChangesNothing) {
    const struct {
        const char* Box;
        bool ReadOnlySettings;
        std::function<void(WindowFixture&)> Open;
    } boxes[] = {
        {"discovery report", false, [](WindowFixture& f) { f.ChooseMenu(Qt::Key_H, Qt::Key_F); }},
        {"error box", true, [](WindowFixture& f) { f.Form->close(); }},
    };
    const struct {
        const char* Control;
        std::function<void(Accessibility&)> Change;
    } changes[] = {
        {"Edit1", [](Accessibility& a) { a.Field("Edit1")->setText(QAccessible::Value, "148"); }},
        {"Edit2", [](Accessibility& a) { a.Field("Edit2")->setText(QAccessible::Value, "100"); }},
        {"Edit2",
         [](Accessibility& a) {
             a.Field("Edit2")->editableTextInterface()->insertText(0, QStringLiteral("1"));
         }},
        {"ComboBox1",
         [](Accessibility& a) { a.Field("ComboBox1")->setText(QAccessible::Value, "LPT2"); }},
        {"RadioButton6",
         [](Accessibility& a) {
             a.Interface(a.Find("RadioButton6"))
                 ->actionInterface()
                 ->doAction(QAccessibleActionInterface::pressAction());
         }},
        {"Button1",
         [](Accessibility& a) {
             a.Interface(a.Find("Button1"))
                 ->actionInterface()
                 ->doAction(QAccessibleActionInterface::pressAction());
         }},
        {"Find module", [](Accessibility& a) { a.PressMenuItem("Help1", "Find module"); }},
        {"Help index", [](Accessibility& a) { a.PressMenuItem("Help1", "Help index"); }},
        {"Exit", [](Accessibility& a) { a.PressMenuItem("File1", "Exit"); }},
    };
    for (const auto& box : boxes)
        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(box.Box) + ", " + change.Control);
            WriteSettings("[Setup]\nPort=LPT1\n");
            ASSERT_EQ(chmod(SettingsPath().c_str(), box.ReadOnlySettings ? 0444 : 0644), 0);
            Open();
            const bool menu = Form->findChild<QWidget*>(change.Control) == nullptr;
            const char* const control = menu ? "Edit2" : change.Control;
            const std::string shown = Text(control);
            WhenMessageBoxOpens modal([&](QMessageBox& open) {
                TakeWrites(Port);
                // A scan's report would open over the box.
                WhenMessageBoxOpens nested([](QMessageBox& report) { report.reject(); });
                change.Change(*this);
                QTest::qWait(300); // a pressed button clicks a moment later
                EXPECT_FALSE(nested.Opened);
                EXPECT_TRUE(Form->isVisible());
                EXPECT_TRUE(Help.Calls.empty());
                EXPECT_EQ(Text(control), shown);
                EXPECT_FALSE(Checked("RadioButton6"));
                EXPECT_EQ(TakeWrites(Port), "");
                EXPECT_EQ(Form->Tester.Address, 144);
                EXPECT_EQ(Form->Tester.OutputText, "2048");
                EXPECT_EQ(Form->Tester.Bus.PortName(), "LPT1");
                open.reject();
            });
            box.Open(*this);
            EXPECT_TRUE(modal.Opened);
            // Once it is closed, the client's change is taken again.
            Field("Edit2")->setText(QAccessible::Value, QStringLiteral("100"));
            EXPECT_EQ(TakeWrites(Port), "144<-0, 145<-100");
            Form.reset();
            ASSERT_EQ(chmod(SettingsPath().c_str(), 0644), 0);
        }
}

} // namespace
