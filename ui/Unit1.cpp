#include "Unit1.h"

#include "CloseFailure.h"
#include "ExecutablePath.h"
#include "ReportBox.h"
#include "Texts.h"
#include "WindowLook.h"

#include <QAction>
#include <QChildEvent>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
#include <exception>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* Caption = "Tester KORVAN-12";
constexpr const char* HelpFileName = "korvan10.hlp";

// The window's stored place and outer size, frame, caption bar and menu bar included.
constexpr QRect OuterGeometry{266, 104, 330, 328};

// An input control's accessible name is the caption of the label before it, without its colon.
QString NameFrom(const QLabel* caption) {
    QString name = caption->text().trimmed();
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name;
}

} // namespace

TForm1::TForm1(platform::PortBackend& backend, std::string executablePath,
               platform::HelpViewer& helpViewer, const QString& captionSuffix,
               TSettingsPlace settingsPlace)
    : Tester(backend, executablePath, settingsPlace), ExecutablePath(std::move(executablePath)),
      Help(helpViewer), Title(ApplicationTitle(ExecutablePath)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QLatin1String(Caption) + captionSuffix);
    setFont(WindowFont());

    Build(*this);
    SetUpComponents();
    NameInputControls();
    // Armed before FormCreate, so its first 500 ms run from the window's creation; no tick can be
    // delivered before the event loop runs.
    ArmTimer();
    ConnectBindings();
    FormCreate();

    // The stored place of the frame; the size is made the outer size once the frame is known
    // (PlaceOnScreen), until then it is the inner one.
    resize(OuterGeometry.size());
    move(OuterGeometry.topLeft());
    // The first tab stop has the focus when the window first becomes active.
    RadioButton5->setFocus();
}

TForm1::~TForm1() {
    if (!HelpFile.empty())
        Help.Quit();
}

// What the window adds to its stored layout: the group boxes' look, the push button's keys and the
// radio buttons' tab stops.
void TForm1::SetUpComponents() {
    // Group boxes draw their title on the frame line; see TGroupBoxStyle.
    auto* groupBoxStyle = new TGroupBoxStyle();
    groupBoxStyle->setParent(this);
    for (QGroupBox* box : {GroupBox1, GroupBox2, GroupBox3})
        box->setStyle(groupBoxStyle);
    // Return and Enter press the button that has the focus, as Space does; it stays no default
    // button, so Return in an edit box still presses nothing.
    Button1->installEventFilter(this);

    // Of each group's radio buttons only the checked one is a tab stop; the arrow keys move
    // within the group.
    for (QRadioButton* button :
         {RadioButton1, RadioButton2, RadioButton3, RadioButton4, RadioButton5, RadioButton6,
          RadioButton7, RadioButton8, RadioButton9, RadioButton10}) {
        KeepCheckedButtonTabStop(button, button->isChecked());
        connect(button, &QRadioButton::toggled, this,
                [this, button](bool checked) { KeepCheckedButtonTabStop(button, checked); });
    }
    Selected = {{GroupBox1, RadioButton1}, {GroupBox2, RadioButton5}, {GroupBox3, RadioButton9}};
}

// A screen reader names an input control by the caption that stands before it; the two "Range"
// boxes are told apart by what they range over. No visible text changes.
void TForm1::NameInputControls() {
    // The caption labels the control: the relation a client follows to name a combo box.
    Label3->setBuddy(ComboBox1);
    Label4->setBuddy(Edit1);
    Label7->setBuddy(Edit2);
    Edit1->setAccessibleName(NameFrom(Label4));
    Edit2->setAccessibleName(NameFrom(Label7));
    ComboBox1->setAccessibleName(NameFrom(Label3));
    ComboBox1->lineEdit()->setAccessibleName(NameFrom(Label3));
    GroupBox2->setAccessibleName(QStringLiteral("Input range"));
    GroupBox1->setAccessibleName(QStringLiteral("Output range"));
}

void TForm1::ArmTimer() {
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(PollIntervalMs);
    Timer1->start();
    // Qt fails to start a timer only without an event dispatcher; the window cannot work then.
    if (!Timer1->isActive())
        throw std::runtime_error("Not enough timers available");
}

// Every binding hangs on a signal that whoever changes the control's state on the operator's
// behalf raises, and that the window's own updates (made under OwnUpdate) do not pass on:
// - edit boxes: textChanged, once per change of the text by whoever makes it on the operator's
//   behalf: typing, deleting, paste, cut, undo, or an assistive client that sets the text through
//   the accessibility interface; FormCreate's and Button1Click's setText run under OwnUpdate;
// - the combo box: activated (a pick from the list, by the mouse or by keys into the open list,
//   whoever opened it, or the arrow keys on the closed box), the textEdited of its field, and a
//   text an assistive client sets in the field (FieldTextChanged), never currentIndexChanged,
//   which FormCreate's selection raises;
// - radio buttons: toggled to checked, which is the state the module must then have, however the
//   button got there: a click (mouse, space and the arrow keys within a group all click, and a
//   click toggles before it reports the click), or an assistive client's Toggle action, which
//   toggles without clicking. Toggling only follows a change, so the checked button selected
//   again runs nothing; Button1Click's setChecked runs under OwnUpdate (see BindSelection);
// - menu items: triggered; the push button: clicked; the timer: timeout.
// While a modal box is open the window takes no input, yet an assistive client still reaches its
// controls: what it changes is put back at once, and what it presses runs nothing (see TakeText,
// TakePort and BindSelection).
void TForm1::ConnectBindings() {
    // A menu item or button pressed by an assistive client while a modal box is open does nothing:
    // the window takes no input then.
    connect(Exit1, &QAction::triggered, this, [this] {
        if (ModalBoxes == 0)
            Exit1Click();
    });
    connect(ComboBox1, &QComboBox::activated, this, [this] {
        if (TakePort())
            ComboBox1Change();
    });
    // The operator's edit of the field ends when the event loop next runs.
    FieldEditEnd = new QTimer(this);
    FieldEditEnd->setSingleShot(true);
    FieldEditEnd->setInterval(0);
    connect(FieldEditEnd, &QTimer::timeout, this, [this] { FieldEditing = false; });
    connect(ComboBox1->lineEdit(), &QLineEdit::textEdited, this, &TForm1::FieldTextEdited);
    connect(ComboBox1->lineEdit(), &QLineEdit::textChanged, this, &TForm1::FieldTextChanged);
    for (const QLineEdit* edit : {Edit1, Edit2, ComboBox1->lineEdit()})
        Taken[edit] = edit->text();
    connect(Edit1, &QLineEdit::textChanged, this, [this] {
        if (TakeText(Edit1))
            Edit1Change();
    });
    BindSelection(RadioButton1, &TForm1::RadioButton1Click);
    BindSelection(RadioButton2, &TForm1::RadioButton2Click);
    BindSelection(RadioButton3, &TForm1::RadioButton3Click);
    BindSelection(RadioButton4, &TForm1::RadioButton4Click);
    BindSelection(RadioButton5, &TForm1::RadioButton5Click);
    BindSelection(RadioButton6, &TForm1::RadioButton6Click);
    BindSelection(RadioButton7, &TForm1::RadioButton7Click);
    BindSelection(RadioButton8, &TForm1::RadioButton8Click);
    BindSelection(RadioButton9, &TForm1::RadioButton9Click);
    BindSelection(RadioButton10, &TForm1::RadioButton10Click);
    connect(Edit2, &QLineEdit::textChanged, this, [this] {
        if (TakeText(Edit2))
            Edit2Change();
    });
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(Button1, &QPushButton::clicked, this, [this] {
        if (ModalBoxes == 0)
            Button1Click();
    });
    connect(Findmodule1, &QAction::triggered, this, [this] {
        if (ModalBoxes == 0)
            Findmodule1Click();
    });
    connect(Helpindex1, &QAction::triggered, this, [this] {
        if (ModalBoxes == 0)
            Helpindex1Click();
    });
}

// A radio button's binding runs when it becomes checked, by a click or by a client's toggle alike.
// The window's own checks only note the selection; a client's toggle while a modal box is open is
// put back by checking the button selected before (under OwnUpdate, so that runs nothing either).
void TForm1::BindSelection(QRadioButton* button, void (TForm1::*binding)()) {
    connect(button, &QRadioButton::toggled, this, [this, button, binding](bool checked) {
        if (!checked)
            return;
        QRadioButton*& selected = Selected[qobject_cast<const QGroupBox*>(button->parentWidget())];
        if (!OwnUpdate && ModalBoxes > 0) {
            const QScopedValueRollback own(OwnUpdate, true);
            selected->setChecked(true);
            return;
        }
        selected = button;
        if (!OwnUpdate)
            (this->*binding)();
    });
}

// The operator's typing in the combo box's field. Qt's completion may then complete the text in
// the same key press; that is part of the operator's edit, not a change of its own.
void TForm1::FieldTextEdited() {
    FieldEditing = true;
    FieldEditEnd->start();
    ComboBox1Change();
}

// A change of the field's text that is neither the operator's typing, nor its completion, nor
// the window's own update, nor the combo box showing the entry it has just selected (a pick,
// which runs the binding through activated): an assistive client set it on the operator's
// behalf. A client that sets the text of the entry already selected is taken for the combo box.
void TForm1::FieldTextChanged(const QString& text) {
    if (!TakeText(ComboBox1->lineEdit()) || FieldEditing)
        return;
    const int index = ComboBox1->currentIndex();
    if (index >= 0 && ComboBox1->itemText(index) == text)
        return;
    ComboBox1Change();
}

// Whether a change of an edit box's text is the operator's, to pass on. The window's own updates
// are not; nor is a change made while a modal box is open, when the window takes no input: only an
// assistive client reaches an edit box then, and the text it set is put back.
bool TForm1::TakeText(QLineEdit* edit) {
    if (ModalBoxes > 0 && !OwnUpdate) {
        const QScopedValueRollback own(OwnUpdate, true);
        edit->setText(Taken[edit]);
        return false;
    }
    Taken[edit] = edit->text();
    return !OwnUpdate;
}

// Whether a pick of a port entry is the operator's, to pass on. While a modal box is open it is
// not: a client may still open the list and pick from it, and the entry the tester has (with the
// field's text as last taken) is shown again.
bool TForm1::TakePort() {
    if (ModalBoxes > 0 && !OwnUpdate) {
        const QString text = Taken[ComboBox1->lineEdit()];
        const QScopedValueRollback own(OwnUpdate, true);
        ComboBox1->setCurrentIndex(TakenPort);
        ComboBox1->lineEdit()->setText(text);
        return false;
    }
    return !OwnUpdate;
}

void TForm1::KeepCheckedButtonTabStop(QRadioButton* button, bool checked) {
    button->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The frame's size is known once the window manager has framed the window, which it has by the
    // time the window is first exposed.
    if (!Placed && windowHandle() != nullptr) {
        Placed = true;
        windowHandle()->installEventFilter(this);
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Button1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool press = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (press && modifiers == Qt::NoModifier) {
            // One press, one reset: a held key does not repeat it.
            if (!key->isAutoRepeat())
                Button1->click();
            return true;
        }
    }
    if (watched == windowHandle() && event->type() == QEvent::Expose) {
        windowHandle()->removeEventFilter(this);
        PlaceOnScreen();
    }
    return QMainWindow::eventFilter(watched, event);
}

// The stored place and outer size, as far as the window manager lets a program choose them.
void TForm1::PlaceOnScreen() {
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frame.isNull())
        return;
    resize(OuterGeometry.width() - frame.left() - frame.right(),
           OuterGeometry.height() - frame.top() - frame.bottom());
    move(OuterGeometry.topLeft());
}

// Message boxes are windows of their own and take the application's font unless told; the
// window's boxes (the discovery report, the error box) are its children and show its font.
void TForm1::childEvent(QChildEvent* event) {
    QMainWindow::childEvent(event);
    if (event->type() != QEvent::ChildPolished)
        return;
    auto* box = qobject_cast<QMessageBox*>(event->child());
    if (box != nullptr)
        box->setFont(font());
}

// Every way to close the window ends here: the close box, the system menu, Alt+F4 and Exit1. Qt
// sends one close event per request, none while one is being handled (the error box of a failing
// close is open) and none once the window has closed, so FormClose runs once per request.
void TForm1::closeEvent(QCloseEvent* event) {
    if (FormClose())
        event->accept();
    else
        event->ignore();
}

void TForm1::ShowText(QLabel* label, const std::string& text) {
    const QString shown = FromBytes(text);
    if (label->text() == shown)
        return;
    label->setText(shown);
    label->adjustSize();
}

void TForm1::FormCreate() {
    const TStartResult r = Tester.Start();
    const QScopedValueRollback own(OwnUpdate, true);
    ComboBox1->setCurrentIndex(r.PortIndex);
    TakenPort = r.PortIndex;
    Edit1->setText(FromBytes(r.AddressText));
}

bool TForm1::FormClose() {
    std::string message;
    std::string details;
    try {
        Tester.Stop();
        // The port is released: no tick may reach the tester any more.
        Timer1->stop();
        return true;
    } catch (const platform::IniWriteError& error) {
        message = error.what();
        details = CloseFailureDetails(error, TCloser::Of(error));
    } catch (const std::exception& error) {
        message = error.what();
    }
    return ShowCloseFailure(message, details);
}

// The driver stays open and the window goes on polling behind the box; after OK (the default, also
// for Enter and Escape) the window stays open and the next close tries again. Closing without
// saving releases the port and ends the program; the settings file keeps what it held.
bool TForm1::ShowCloseFailure(const std::string& message, const std::string& details) {
    QMessageBox box(QMessageBox::Critical, Title, FromBytes(WithFullStop(message)), QMessageBox::Ok,
                    this);
    if (!details.empty())
        box.setInformativeText(FromBytes(details));
    QPushButton* leave =
        box.addButton(QLatin1String(CloseWithoutSavingText), QMessageBox::DestructiveRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    {
        const QScopedValueRollback modal(ModalBoxes, ModalBoxes + 1);
        box.exec();
    }
    if (box.clickedButton() != leave)
        return false;
    Tester.Detach();
    Timer1->stop();
    return true;
}

void TForm1::Exit1Click() {
    close();
}

void TForm1::ComboBox1Change() {
    TakenPort = ComboBox1->currentIndex();
    Tester.SelectPort(TakenPort);
}

void TForm1::Edit1Change() {
    Tester.SetAddressText(ToBytes(Edit1->text()));
}

void TForm1::RadioButton1Click() {
    ShowText(Label13, Tester.SelectDacRange(Range10V));
}
void TForm1::RadioButton2Click() {
    ShowText(Label13, Tester.SelectDacRange(Range4V));
}
void TForm1::RadioButton3Click() {
    ShowText(Label13, Tester.SelectDacRange(Range1V));
}
void TForm1::RadioButton4Click() {
    ShowText(Label13, Tester.SelectDacRange(Range400mV));
}
void TForm1::RadioButton5Click() {
    Tester.SelectAdcRange(Range10V);
}
void TForm1::RadioButton6Click() {
    Tester.SelectAdcRange(Range4V);
}
void TForm1::RadioButton7Click() {
    Tester.SelectAdcRange(Range1V);
}
void TForm1::RadioButton8Click() {
    Tester.SelectAdcRange(Range400mV);
}
void TForm1::RadioButton9Click() {
    Tester.SelectInput(InputA);
}
void TForm1::RadioButton10Click() {
    Tester.SelectInput(InputB);
}

void TForm1::Edit2Change() {
    ShowText(Label13, Tester.SetOutputText(ToBytes(Edit2->text())));
}

void TForm1::Timer1Timer() {
    const TPollTexts r = Tester.Poll();
    ShowText(Label6, r.IdText);
    ShowText(Label9, r.CountText);
    ShowText(Label11, r.VoltsText);
}

void TForm1::Button1Click() {
    const std::string volts = Tester.Reset();
    // The checks and setText run under OwnUpdate, so no binding runs here: Reset has made every
    // write these selections stand for. The checks are noted as the selected buttons.
    const QScopedValueRollback own(OwnUpdate, true);
    RadioButton1->setChecked(true);
    RadioButton5->setChecked(true);
    RadioButton9->setChecked(true);
    Edit2->setText(FromBytes(FormatInteger(ZeroVoltsCount)));
    ShowText(Label13, volts);
}

void TForm1::Findmodule1Click() {
    const std::string report = Tester.FindModule();
    // A modal message runs its own event loop, so the timer goes on polling behind it.
    TReportBox box(QMessageBox::Information, QStringLiteral("Information"), FromBytes(report),
                   QMessageBox::Ok, this);
    const QScopedValueRollback modal(ModalBoxes, ModalBoxes + 1);
    box.exec();
}

void TForm1::Helpindex1Click() {
    HelpFile = platform::FolderOf(ExecutablePath) + HelpFileName;
    if (Help.ShowContents(HelpFile))
        Help.RunMacro(HelpFile, JumpIdMacro(""));
}
