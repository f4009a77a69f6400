// The operator's controls: each binding runs on the operator's actions and on nothing else, and the
// register writes are those of its one tester call.
#include "Module.h"
#include "Tester.h"
#include "TesterProbe.h"
#include "WindowFixture.h"

#include <QAbstractItemView>
#include <functional>

namespace {

using Edits = WindowFixture;

TEST_F(Edits, TypingOverTheSelectedOutputRunsOncePerCharacter) {
    Open();
    TypeOver("Edit2", "100");
    EXPECT_EQ(TakeWrites(Port), "144<-0, 145<-1, 144<-0, 145<-10, 144<-0, 145<-100");
    EXPECT_EQ(Text("Label13"), "9.5062"); // (2048 - 100) x 0.00488
    EXPECT_EQ(TTesterProbe(Form->Tester).OutputText(), "100");
}

TEST_F(Edits, DeletingTheOutputCharacterByCharacterRunsWithEachShorterText) {
    Open();
    Key("Edit2", Qt::Key_End);
    const struct {
        const char* Text;
        const char* Writes;
    } steps[] = {
        {"204", "144<-0, 145<-204"},
        {"20", "144<-0, 145<-20"},
        {"2", "144<-0, 145<-2"},
        {"", "144<-0, 145<-0"}, // the empty text is count 0
    };
    for (const auto& step : steps) {
        Key("Edit2", Qt::Key_Backspace);
        EXPECT_EQ(Text("Edit2"), step.Text);
        EXPECT_EQ(TakeWrites(Port), step.Writes) << step.Text;
    }
    EXPECT_EQ(Text("Label13"), "9.9942"); // 2048 x 0.00488
}

TEST_F(Edits, CutPasteAndUndoRunOnceEach) {
    Open();
    Key("Edit2", Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(TakeWrites(Port), "") << "selecting changes nothing";
    const struct {
        Qt::Key Key;
        const char* Text;
        const char* Writes;
    } steps[] = {
        {Qt::Key_X, "", "144<-0, 145<-0"},
        {Qt::Key_V, "2048", "144<-8, 145<-0"},
        {Qt::Key_V, "20482048", "144<-15, 145<-255"}, // 16 bits of it exceed 4095: 4095
        {Qt::Key_Z, "2048", "144<-8, 145<-0"},
    };
    for (const auto& step : steps) {
        Key("Edit2", step.Key, Qt::ControlModifier);
        EXPECT_EQ(Text("Edit2"), step.Text);
        EXPECT_EQ(TakeWrites(Port), step.Writes) << step.Text;
    }
}

TEST_F(Edits, TypingTheAddressMovesLaterAccessesWithoutAWriteOfItsOwn) {
    Open();
    Key("Edit1", Qt::Key_A, Qt::ControlModifier);
    const struct {
        Qt::Key Key;
        int Address;
    } steps[] = {
        {Qt::Key_1, 1},           {Qt::Key_4, 14},
        {Qt::Key_8, 148},         {Qt::Key_X, 148}, // "148x" is no number: the address stays
        {Qt::Key_Backspace, 148},                   // "148" again
    };
    for (const auto& step : steps) {
        Key("Edit1", step.Key);
        EXPECT_EQ(Form->Tester.ModuleAddress(), step.Address) << Text("Edit1");
    }
    EXPECT_EQ(TakeWrites(Port), "");
    TypeOver("Edit2", "7");
    EXPECT_EQ(TakeWrites(Port), "148<-0, 149<-7");
}

using RadioButtons = WindowFixture;

TEST_F(RadioButtons, ClickingAnUncheckedButtonRunsItsBindingOnceAndTheCheckedOneNothing) {
    const struct {
        const char* Button;
        const char* Writes; // at the first click; the second click finds the button checked
    } cases[] = {
        {"RadioButton1", ""}, // checked from the start
        {"RadioButton2", "146<-8, 144<-8, 145<-0"},
        {"RadioButton3", "146<-16, 144<-8, 145<-0"},
        {"RadioButton4", "146<-24, 144<-8, 145<-0"},
        {"RadioButton5", ""},
        {"RadioButton6", "146<-2"},
        {"RadioButton7", "146<-4"},
        {"RadioButton8", "146<-6"},
        {"RadioButton9", ""},
        {"RadioButton10", "146<-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Button);
        Open();
        Click(c.Button);
        EXPECT_TRUE(Checked(c.Button));
        EXPECT_EQ(TakeWrites(Port), c.Writes);
        Click(c.Button);
        EXPECT_EQ(TakeWrites(Port), "");
        Form.reset();
    }
}

TEST_F(RadioButtons, ArrowKeysSelectWithinTheGroupBox) {
    Open(); // the focus is on RadioButton5
    const struct {
        Qt::Key Key;
        const char* Focus; // afterwards, and checked
        const char* Writes;
    } steps[] = {
        {Qt::Key_Down, "RadioButton6", "146<-2"},
        {Qt::Key_Down, "RadioButton7", "146<-4"},
        {Qt::Key_Down, "RadioButton8", "146<-6"},
        {Qt::Key_Down, "RadioButton8", ""},  // nothing below the last
        {Qt::Key_Space, "RadioButton8", ""}, // pressing the checked one
        {Qt::Key_Up, "RadioButton7", "146<-4"},
        {Qt::Key_Tab, "RadioButton9", ""},
        {Qt::Key_Down, "RadioButton10", "146<-5"},
        {Qt::Key_Right, "RadioButton10", ""}, // nothing beside it
        {Qt::Key_Up, "RadioButton9", "146<-4"},
    };
    for (const auto& step : steps) {
        QTest::keyClick(QApplication::focusWidget(), step.Key);
        ASSERT_EQ(QApplication::focusWidget()->objectName().toStdString(), step.Focus);
        EXPECT_TRUE(Checked(step.Focus));
        EXPECT_EQ(TakeWrites(Port), step.Writes) << step.Focus;
    }
}

TEST_F(RadioButtons, OutputRangeChangeShowsTheOutputVoltageAtTheNewRange) {
    Open();
    TypeOver("Edit2", "100");
    TakeWrites(Port);
    Click("RadioButton3");
    EXPECT_EQ(TakeWrites(Port), "146<-16, 144<-0, 145<-100");
    EXPECT_EQ(Text("Label13"), "0.9506"); // (2048 - 100) x 0.000488
}

using Reset = WindowFixture;

TEST_F(Reset, AfterTheOperatorsChangesMakesExactlyResetsWritesAndNoneOfItsOwn) {
    Open();
    Click("RadioButton2");
    Click("RadioButton7");
    Click("RadioButton10");
    TypeOver("Edit2", "100");
    TakeWrites(Port);

    Click("Button1");
    EXPECT_EQ(TakeWrites(Port), ResetWritesAfter([](TTester& tester) {
                  tester.SelectDacRange(Range4V);
                  tester.SelectAdcRange(Range1V);
                  tester.SelectInput(InputB);
                  tester.SetOutputText("100");
              }));
    for (const char* name : {"RadioButton1", "RadioButton5", "RadioButton9"})
        EXPECT_TRUE(Checked(name)) << name;
    for (const char* name : {"RadioButton2", "RadioButton7", "RadioButton10"})
        EXPECT_FALSE(Checked(name)) << name;
    EXPECT_EQ(Text("Edit2"), "2048");
    EXPECT_EQ(Text("Label13"), "0.0000");

    // The window knows what it checked: the default buttons are now the checked ones...
    Click("RadioButton1");
    EXPECT_EQ(TakeWrites(Port), "");
    // ... and the buttons checked before the reset can be selected again.
    Click("RadioButton2");
    EXPECT_EQ(TakeWrites(Port), "146<-8, 144<-8, 145<-0");
}

TEST_F(Reset, AtTheDefaultsMakesOnlyItsUnconditionalWritesAndChangesNothingShown) {
    Open();
    Click("Button1");
    EXPECT_EQ(TakeWrites(Port), ResetWritesAfter([](TTester&) {}));
    EXPECT_EQ(Text("Edit2"), "2048");
    EXPECT_EQ(Text("Label13"), "0.0000");
    for (const char* name : {"RadioButton1", "RadioButton5", "RadioButton9"})
        EXPECT_TRUE(Checked(name)) << name;
}

using ComboBox = WindowFixture;

TEST_F(ComboBox, PicksWithTheMouseAndTheArrowKeysSelectThePortAndWriteNothing) {
    WriteSettings("[Setup]\nPort=LPT1\n");
    Open();
    auto* combo = Find<QComboBox>("ComboBox1");
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    // The list ignores a release that comes within a double-click time of its opening.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    const QPoint second = list->visualRect(list->model()->index(1, 0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(Text("ComboBox1"), "LPT2");
    EXPECT_EQ(Form->Tester.PortName(), "LPT2");
    EXPECT_EQ(TakeWrites(Port), "");
    // The polls now go to the second port, where there is no module.
    Port.ClearTransfers();
    QTest::qWait(700);
    EXPECT_EQ(TakeBus(Port).substr(0, 18), "LPT2:146->255, LPT");

    Key("ComboBox1", Qt::Key_Up);
    EXPECT_EQ(Text("ComboBox1"), "LPT1");
    EXPECT_EQ(Form->Tester.PortName(), "LPT1");
    Key("ComboBox1", Qt::Key_Down);
    EXPECT_EQ(Form->Tester.PortName(), "LPT2");
    EXPECT_EQ(TakeWrites(Port), "");
}

TEST_F(ComboBox, TypingInTheFieldRunsWithTheIndexSelectedAtThatMoment) {
    // A port name that is neither entry: FormCreate selects LPT1 and must leave the name alone.
    WriteSettings("[Setup]\nPort=lpt2\n");
    Open();
    EXPECT_EQ(Form->Tester.PortName(), "lpt2");
    auto* combo = Find<QComboBox>("ComboBox1");
    QLineEdit* field = combo->lineEdit();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClick(field, Qt::Key_X);
    EXPECT_EQ(field->text(), "LPT1x");
    EXPECT_EQ(Form->Tester.PortName(), "LPT1") << "typing ran the binding with entry 0";

    // The combo box's own rule selects the entry that a typed text names once the field is left.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, QStringLiteral("LPT2"));
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(Form->Tester.PortName(), "LPT2");
    EXPECT_EQ(TakeWrites(Port), "");
}

} // namespace
