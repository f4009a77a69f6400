// The window through Qt's accessibility interface, as a screen reader or another assistive client
// sees and drives it.
#include "Module.h"
#include "TesterProbe.h"
#include "WindowFixture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleEditableTextInterface>
#include <QAccessibleTextInterface>
#include <QKeyCombination>
#include <initializer_list>
#include <set>
#include <sys/stat.h>
#include <utility>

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
    EXPECT_EQ(TTesterProbe(Form->Tester).OutputText(), "1000");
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
    EXPECT_EQ(Form->Tester.ModuleAddress(), 148);
    // The port name read from the settings stays until the client changes the field...
    ASSERT_EQ(Form->Tester.PortName(), "lpt2");
    Field("ComboBox1")->setText(QAccessible::Value, QStringLiteral("LPT2x"));
    QApplication::processEvents();
    // ... then the binding runs with the entry selected at that moment, as for typing.
    EXPECT_EQ(Form->Tester.PortName(), "LPT1");
    EXPECT_EQ(TakeWrites(Port), "") << "neither writes a register";
    TypeOver("Edit2", "7");
    EXPECT_EQ(TakeWrites(Port), "148<-0, 149<-7") << "the new address is used";
}

// The window's own updates still run no binding, also with a client listening.
TEST_F(Accessibility, TheWindowsOwnUpdatesRunNoBinding) {
    WriteSettings("[Setup]\nPort=lpt2\nAddress=148\n");
    Open();
    EXPECT_EQ(Form->Tester.PortName(), "lpt2") << "FormCreate's selection ran no binding";
    Field("Edit2")->setText(QAccessible::Value, QStringLiteral("100"));
    Click("RadioButton2");
    TakeWrites(Port);
    Click("Button1");
    const std::string reset = TakeWrites(Port);
    EXPECT_EQ(Text("Edit2"), "2048");
    EXPECT_EQ(reset.find("149<-0, 148<-8, 149<-0, 148<-8"), std::string::npos)
        << "no Edit2Change after Reset's own writes: " << reset;
    EXPECT_EQ(TTesterProbe(Form->Tester).OutputText(), "2048");
    EXPECT_EQ(Form->Tester.PortName(), "lpt2");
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
                 ->doAction(QAccessibleActionInterface::toggleAction());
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
                EXPECT_EQ(Form->Tester.ModuleAddress(), 144);
                EXPECT_EQ(TTesterProbe(Form->Tester).OutputText(), "2048");
                EXPECT_EQ(Form->Tester.PortName(), "LPT1");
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

// A control as a client finds it: its component's name, or for a part without one (the combo box's
// field and list entries, the menu bar's menus) the nearest named component and the part's spoken
// name.
std::string ControlId(QAccessibleInterface& control) {
    if (control.object() != nullptr && !control.object()->objectName().isEmpty())
        return control.object()->objectName().toStdString();
    for (QAccessibleInterface* up = control.parent(); up != nullptr; up = up->parent())
        if (up->object() != nullptr && !up->object()->objectName().isEmpty())
            return up->object()->objectName().toStdString() + " " +
                   control.text(QAccessible::Name).toStdString();
    return control.text(QAccessible::Name).toStdString();
}

// Every part of the window below `from` that offers an action, by its id.
void ActionControls(QAccessibleInterface& from,
                    std::vector<std::pair<std::string, QAccessibleInterface*>>& found) {
    if (from.actionInterface() != nullptr && !from.actionInterface()->actionNames().isEmpty())
        found.emplace_back(ControlId(from), &from);
    for (int i = 0; i < from.childCount(); ++i)
        if (QAccessibleInterface* child = from.child(i))
            ActionControls(*child, found);
}

// What a row does beyond the module's registers.
enum class Seen { Nothing, ReportBox, HelpViewer, WindowCloses };

// The module and the tester after a row, from a window just opened: the register writes the row
// made (nullptr: exactly the reset's), the module's control byte and output count, and the port
// and address the tester polls.
struct Afterwards {
    const char* Writes = "";
    std::uint8_t ControlByte = 0;
    std::uint16_t OutputCount = 2048;
    const char* Port = "LPT1";
    int Address = 144;
    Seen Also = Seen::Nothing;
};

// One way a client drives a control of the window: the action by the name the control lists,
// then the keys a client goes on with. Keys go where the platform delivers them: into a list or
// menu the action opened, else to what has the keyboard focus (while a box is open, the box: those
// never reach the window). Before names a button the operator clicks first.
struct ClientAction {
    const char* Control;
    const char* Action;
    std::vector<QKeyCombination> Keys;
    const char* Before;
    Afterwards After;
};

constexpr std::uint8_t InputBBit = platform::SimulatedPort::InputBBit;
constexpr std::uint8_t AdcRange(unsigned code) {
    return static_cast<std::uint8_t>(code << platform::SimulatedPort::AdcRangeShift);
}
constexpr std::uint8_t DacRange(unsigned code) {
    return static_cast<std::uint8_t>(code << platform::SimulatedPort::DacRangeShift);
}

const std::vector<ClientAction>& EveryClientAction() {
    using K = QKeyCombination;
    const K down(Qt::Key_Down);
    const K up(Qt::Key_Up);
    const K space(Qt::Key_Space);
    const K escape(Qt::Key_Escape);
    const K selectAll(Qt::ControlModifier, Qt::Key_A);
    static const std::vector<ClientAction> actions{
        // Output range: Toggle checks the button as a click does, and the checked one stays.
        {"RadioButton1", "Toggle", {}, nullptr, {}},
        {"RadioButton1", "Toggle", {}, "RadioButton3", {"146<-0, 144<-8, 145<-0"}},
        {"RadioButton2", "Toggle", {}, nullptr, {"146<-8, 144<-8, 145<-0", DacRange(1)}},
        {"RadioButton3", "Toggle", {}, nullptr, {"146<-16, 144<-8, 145<-0", DacRange(2)}},
        {"RadioButton4", "Toggle", {}, nullptr, {"146<-24, 144<-8, 145<-0", DacRange(3)}},
        // The focus, then keys: space clicks; an arrow moves the focus and clicks where it lands,
        // but only from the checked button.
        {"RadioButton1", "SetFocus", {down}, nullptr, {"146<-8, 144<-8, 145<-0", DacRange(1)}},
        {"RadioButton2", "SetFocus", {space}, nullptr, {"146<-8, 144<-8, 145<-0", DacRange(1)}},
        {"RadioButton3", "SetFocus", {space}, nullptr, {"146<-16, 144<-8, 145<-0", DacRange(2)}},
        {"RadioButton4", "SetFocus", {up}, nullptr, {}},
        {"RadioButton4",
         "SetFocus",
         {space, up},
         nullptr,
         {"146<-24, 144<-8, 145<-0, 146<-16, 144<-8, 145<-0", DacRange(2)}},
        // Input range.
        {"RadioButton5", "Toggle", {}, nullptr, {}},
        {"RadioButton5", "Toggle", {}, "RadioButton8", {"146<-0"}},
        {"RadioButton6", "Toggle", {}, nullptr, {"146<-2", AdcRange(1)}},
        {"RadioButton7", "Toggle", {}, nullptr, {"146<-4", AdcRange(2)}},
        {"RadioButton8", "Toggle", {}, nullptr, {"146<-6", AdcRange(3)}},
        {"RadioButton5", "SetFocus", {down}, nullptr, {"146<-2", AdcRange(1)}},
        {"RadioButton6", "SetFocus", {space}, nullptr, {"146<-2", AdcRange(1)}},
        {"RadioButton7", "SetFocus", {space}, nullptr, {"146<-4", AdcRange(2)}},
        {"RadioButton8", "SetFocus", {space, up}, nullptr, {"146<-6, 146<-4", AdcRange(2)}},
        // Input.
        {"RadioButton9", "Toggle", {}, nullptr, {}},
        {"RadioButton9", "Toggle", {}, "RadioButton10", {"146<-0"}},
        {"RadioButton10", "Toggle", {}, nullptr, {"146<-1", InputBBit}},
        {"RadioButton9", "SetFocus", {down}, nullptr, {"146<-1", InputBBit}},
        {"RadioButton10", "SetFocus", {space}, nullptr, {"146<-1", InputBBit}},
        // The reset, after the operator chose input B.
        {"Button1", "Press", {}, "RadioButton10", {nullptr}},
        {"Button1", "SetFocus", {K(Qt::Key_Return)}, "RadioButton10", {nullptr}},
        // The port: the list opened by either action and an entry picked by keys into it, or
        // left; the list's entries, whose Toggle only marks a row of the list; the field.
        {"ComboBox1", "ShowMenu", {down, K(Qt::Key_Return)}, nullptr, {.Port = "LPT2"}},
        {"ComboBox1", "Press", {down, K(Qt::Key_Return)}, nullptr, {.Port = "LPT2"}},
        {"ComboBox1", "ShowMenu", {down, escape}, nullptr, {}},
        {"ComboBox1 LPT1", "Toggle", {}, nullptr, {}},
        {"ComboBox1 LPT2", "Toggle", {}, nullptr, {}},
        {"ComboBox1 Output port",
         "SetFocus",
         {K(Qt::Key_End), K(Qt::Key_Backspace), K(Qt::Key_2), K(Qt::Key_Tab)},
         nullptr,
         {.Port = "LPT2"}},
        // The address and the output, typed over.
        {"Edit1",
         "SetFocus",
         {selectAll, K(Qt::Key_1), K(Qt::Key_4), K(Qt::Key_8)},
         nullptr,
         {.Address = 148}},
        {"Edit2", "SetFocus", {selectAll, K(Qt::Key_7)}, nullptr, {"144<-0, 145<-7", 0, 7}},
        // The menus, opened by their action and left with Escape; their items.
        {"MainMenu1 File", "ShowMenu", {escape}, nullptr, {}},
        {"MainMenu1 Help", "ShowMenu", {escape}, nullptr, {}},
        {"Exit1", "Press", {}, nullptr, {.Also = Seen::WindowCloses}},
        {"Helpindex1", "Press", {}, nullptr, {.Also = Seen::HelpViewer}},
        {"Findmodule1", "Press", {}, nullptr, {.Also = Seen::ReportBox}},
        {"About1", "Press", {}, nullptr, {}},
    };
    return actions;
}

std::string Describe(const ClientAction& row) {
    std::string text = row.Control + std::string(": ") + row.Action;
    for (const QKeyCombination key : row.Keys)
        text += ", " + QKeySequence(key).toString().toStdString();
    if (row.Before != nullptr)
        text += " (after a click on " + std::string(row.Before) + ")";
    return text;
}

// The window driven as a client drives it, checked on the module.
class DrivenByAClient : public Accessibility {
public:
    QAccessibleInterface* Control(const std::string& id) {
        std::vector<std::pair<std::string, QAccessibleInterface*>> found;
        ActionControls(*Interface(Form.get()), found);
        for (const auto& [name, control] : found)
            if (name == id)
                return control;
        ADD_FAILURE() << "no control " << id << " offers an action";
        return nullptr;
    }

    // The row's action by the name the control lists, then its keys where they go.
    void Drive(const ClientAction& row, bool boxOpen) {
        QAccessibleInterface* control = Control(row.Control);
        ASSERT_NE(control, nullptr);
        const QStringList listed = control->actionInterface()->actionNames();
        ASSERT_TRUE(listed.contains(QLatin1String(row.Action)))
            << row.Control << " lists " << listed.join(", ").toStdString();
        control->actionInterface()->doAction(QLatin1String(row.Action));
        QApplication::processEvents();
        for (const QKeyCombination key : row.Keys) {
            QWidget* into = QApplication::activePopupWidget();
            // The combo box's list takes its keys in its view, which has the focus.
            if (into != nullptr && into->focusWidget() != nullptr)
                into = into->focusWidget();
            // With a box open, keys at the focus reach the box, not the window.
            if (into == nullptr && !boxOpen)
                into = QApplication::focusWidget();
            if (into != nullptr)
                QTest::keyClick(into, key.key(), key.keyboardModifiers());
        }
        // A pressed button clicks a moment later.
        if (row.Action == std::string("Press"))
            QTest::qWait(200);
    }

    // What the polls read next: the first register access of the next tick.
    std::string NextPoll() {
        Port.ClearTransfers();
        if (!QTest::qWaitFor([this] { return !Port.Transfers().empty(); }))
            ADD_FAILURE() << "no poll came";
        return TakeBus(Port);
    }

    // The window shows what the module and the tester have: the checked buttons are the control
    // byte's, the output text is the output count's, the port and address are those polled.
    void ExpectWindowShowsTheModule() {
        const platform::SimulatedPort::ModuleState module = Port.State(0);
        const unsigned dac = (module.ControlByte >> platform::SimulatedPort::DacRangeShift) & 3U;
        const unsigned adc = (module.ControlByte >> platform::SimulatedPort::AdcRangeShift) & 3U;
        const bool inputB = (module.ControlByte & InputBBit) != 0;
        const char* const output[] = {"RadioButton1", "RadioButton2", "RadioButton3",
                                      "RadioButton4"};
        const char* const input[] = {"RadioButton5", "RadioButton6", "RadioButton7",
                                     "RadioButton8"};
        for (unsigned code = 0; code < 4; ++code) {
            EXPECT_EQ(Checked(output[code]), code == dac) << output[code];
            EXPECT_EQ(Checked(input[code]), code == adc) << input[code];
        }
        EXPECT_EQ(Checked("RadioButton9"), !inputB);
        EXPECT_EQ(Checked("RadioButton10"), inputB);
        EXPECT_EQ(OutputCountOfText(Text("Edit2")), module.OutputCount);
        EXPECT_EQ(TTesterProbe(Form->Tester).ControlByte(), module.ControlByte);
        EXPECT_EQ(Text("ComboBox1"), Form->Tester.PortName());
        EXPECT_EQ(Find<QComboBox>("ComboBox1")->currentIndex(),
                  Form->Tester.PortName() == "LPT2" ? 1 : 0);
        EXPECT_EQ(Text("Edit1"), std::to_string(Form->Tester.ModuleAddress()));
    }

    // Everything the window shows of the settings, and the tester's state.
    std::string Shown() {
        std::string shown;
        for (const char* name :
             {"RadioButton1", "RadioButton2", "RadioButton3", "RadioButton4", "RadioButton5",
              "RadioButton6", "RadioButton7", "RadioButton8", "RadioButton9", "RadioButton10"})
            shown += Checked(name) ? "1" : "0";
        shown += " " + Text("ComboBox1") + " #" +
                 std::to_string(Find<QComboBox>("ComboBox1")->currentIndex()) + " " +
                 Text("Edit1") + " " + Text("Edit2") + " " + Text("Label13");
        return shown;
    }
    std::string Held() {
        const platform::SimulatedPort::ModuleState module = Port.State(0);
        return std::to_string(module.ControlByte) + " " + std::to_string(module.OutputCount) + " " +
               std::to_string(TTesterProbe(Form->Tester).ControlByte()) + " " +
               TTesterProbe(Form->Tester).OutputText() + " " + Form->Tester.PortName() + " " +
               std::to_string(Form->Tester.ModuleAddress());
    }
};

// Every action every control lists is a row of the table, and every row's action is listed.
TEST_F(DrivenByAClient, TheTableHoldsEveryActionEveryControlOffers) {
    Open();
    std::vector<std::pair<std::string, QAccessibleInterface*>> found;
    ActionControls(*Interface(Form.get()), found);
    std::set<std::pair<std::string, std::string>> offered;
    for (const auto& [id, control] : found)
        for (const QString& action : control->actionInterface()->actionNames())
            offered.emplace(id, action.toStdString());
    std::set<std::pair<std::string, std::string>> rows;
    for (const ClientAction& row : EveryClientAction())
        rows.emplace(row.Control, row.Action);
    EXPECT_EQ(rows, offered);
    // A radio button is toggled, not pressed: the client calls what it is offered.
    EXPECT_TRUE(offered.contains({"RadioButton10", "Toggle"}));
    EXPECT_FALSE(offered.contains({"RadioButton10", "Press"}));

    // The other ways in: a text a client sets is an edit (the tests above, ClientChanges and the
    // box test set each of these), and no part takes a value past the bindings.
    std::set<std::string> editable;
    std::set<std::string> valued;
    const std::function<void(QAccessibleInterface&)> visit = [&](QAccessibleInterface& part) {
        if (part.editableTextInterface() != nullptr)
            editable.insert(ControlId(part));
        if (part.valueInterface() != nullptr)
            valued.insert(ControlId(part));
        for (int i = 0; i < part.childCount(); ++i)
            if (QAccessibleInterface* child = part.child(i))
                visit(*child);
    };
    visit(*Interface(Form.get()));
    EXPECT_EQ(editable, (std::set<std::string>{"ComboBox1 Output port", "Edit1", "Edit2"}));
    EXPECT_EQ(valued, std::set<std::string>{});
}

TEST_F(DrivenByAClient, EachRunsWhatAClickOrAnEditRunsAndTheModuleHasWhatTheWindowShows) {
    for (const ClientAction& row : EveryClientAction()) {
        SCOPED_TRACE(Describe(row));
        WriteSettings("[Setup]\nPort=LPT1\n");
        Open();
        if (row.Before != nullptr)
            Click(row.Before);
        const std::string writesBefore = TakeWrites(Port);
        Help.Calls.clear();
        std::unique_ptr<WhenMessageBoxOpens> report;
        if (row.After.Also == Seen::ReportBox)
            report = std::make_unique<WhenMessageBoxOpens>([](QMessageBox& box) { box.accept(); });
        Drive(row, false);
        if (row.After.Writes != nullptr) {
            EXPECT_EQ(TakeWrites(Port), row.After.Writes);
        } else {
            // The reset: exactly the writes of TTester::Reset after the click before it.
            EXPECT_EQ(TakeWrites(Port),
                      ResetWritesAfter([](TTester& tester) { tester.SelectInput(InputB); }))
                << "after " << writesBefore;
        }
        EXPECT_EQ(Port.State(0).ControlByte, row.After.ControlByte);
        EXPECT_EQ(Port.State(0).OutputCount, row.After.OutputCount);
        EXPECT_EQ(Form->Tester.PortName(), row.After.Port);
        EXPECT_EQ(Form->Tester.ModuleAddress(), row.After.Address);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "a list or menu is left open";
        EXPECT_EQ(report != nullptr && report->Opened, row.After.Also == Seen::ReportBox);
        EXPECT_EQ(Help.Calls.empty(), row.After.Also != Seen::HelpViewer);
        if (row.After.Also == Seen::WindowCloses) {
            EXPECT_FALSE(Form->isVisible());
            EXPECT_FALSE(Port.IsOpen());
            EXPECT_NE(ReadSettings().find("Port=LPT1"), std::string::npos) << ReadSettings();
        } else {
            ExpectWindowShowsTheModule();
            // The polls go to the port and the address shown.
            const std::string first =
                std::string(row.After.Port == std::string("LPT2") ? "LPT2:" : "") +
                std::to_string(row.After.Address + 2) + "->";
            EXPECT_EQ(NextPoll().rfind(first, 0), 0U) << "the poll does not start with " << first;
        }
        Form.reset();
    }
}

// While a box is open, nothing a client does reaches the module or what will be stored, and the
// window shows what it showed: a toggled button is put back, a pick from the list is discarded.
TEST_F(DrivenByAClient, WhileABoxIsOpenNoneReachesTheModuleAndTheWindowShowsWhatItShowed) {
    const struct {
        const char* Box;
        bool ReadOnlySettings;
        std::function<void(WindowFixture&)> Open;
    } boxes[] = {
        {"discovery report", false, [](WindowFixture& f) { f.ChooseMenu(Qt::Key_H, Qt::Key_F); }},
        {"error box", true, [](WindowFixture& f) { f.Form->close(); }},
    };
    for (const auto& box : boxes)
        for (const ClientAction& row : EveryClientAction()) {
            SCOPED_TRACE(std::string(box.Box) + ", " + Describe(row));
            WriteSettings("[Setup]\nPort=LPT1\n");
            ASSERT_EQ(chmod(SettingsPath().c_str(), box.ReadOnlySettings ? 0444 : 0644), 0);
            Open();
            if (row.Before != nullptr)
                Click(row.Before);
            const std::string shown = Shown();
            const std::string held = Held();
            WhenMessageBoxOpens modal([&](QMessageBox& open) {
                TakeWrites(Port);
                WhenMessageBoxOpens nested([](QMessageBox& report) { report.reject(); });
                Drive(row, true);
                // A menu a client opened is left as an operator leaves it.
                while (QWidget* popup = QApplication::activePopupWidget())
                    popup->close();
                EXPECT_FALSE(nested.Opened);
                EXPECT_TRUE(Form->isVisible());
                EXPECT_TRUE(Help.Calls.empty());
                EXPECT_EQ(TakeWrites(Port), "");
                EXPECT_EQ(Held(), held);
                EXPECT_EQ(Shown(), shown);
                open.reject();
            });
            box.Open(*this);
            EXPECT_TRUE(modal.Opened);
            ExpectWindowShowsTheModule();
            EXPECT_EQ(NextPoll().rfind("146->", 0), 0U) << "the polls left the first port";
            Form.reset();
            ASSERT_EQ(chmod(SettingsPath().c_str(), 0644), 0);
        }
}

} // namespace
