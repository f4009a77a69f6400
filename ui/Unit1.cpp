#include "Unit1.h"

#include "ExecutablePath.h"
#include "Module.h"

#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyleOptionGroupBox>
#include <QTimer>
#include <QWindow>
#include <cerrno>
#include <exception>
#include <qdrawutil.h>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* Caption = "Tester KORVAN-12";
constexpr const char* HelpFileName = "korvan10.hlp";
constexpr std::size_t MacroLimit = 255;

// The window's stored place and outer size, frame, caption bar and menu bar included.
constexpr QRect OuterGeometry{266, 104, 330, 328};

// The layout was made for a font with a 13-pixel text height at 96 dpi. DejaVu Sans at 11 pixels
// has that height, and semi-condensed it comes within a few pixels of the stored label widths: the
// condensed face where it is installed, the regular one narrowed by Qt where it is not.
QFont WindowFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setStretch(QFont::SemiCondensed);
    font.setPixelSize(11);
    return font;
}

// Group boxes as the layout expects them: the title sits on the frame's top line, which is
// interrupted behind it, so the first button at 16 pixels clears the frame. Qt's own styles draw
// the title above the frame and the line through the first button. Only the frame and the title
// move; the box and its buttons keep their stored geometry.
class TGroupBoxStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override {
        const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        if (control != CC_GroupBox || box == nullptr || box->text.isEmpty())
            return QProxyStyle::subControlRect(control, option, part, widget);
        const QFontMetrics metrics(box->fontMetrics);
        const QRect title(TitleIndent, 0, metrics.horizontalAdvance(box->text) + 1,
                          metrics.height());
        // The frame line runs through the middle of the title.
        const int line = title.center().y();
        switch (part) {
        case SC_GroupBoxLabel:
            return title;
        case SC_GroupBoxFrame:
            return option->rect.adjusted(0, line, 0, 0);
        case SC_GroupBoxContents:
            return option->rect.adjusted(box->lineWidth, title.bottom() + 1, -box->lineWidth,
                                         -box->lineWidth);
        default:
            return QProxyStyle::subControlRect(control, option, part, widget);
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        if (control != CC_GroupBox || box == nullptr || box->text.isEmpty()) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // The frame, an etched line as the layout's platform draws it, with a gap where the title
        // stands. (Qt's frame primitive puts its own title margin above the frame, so it cannot be
        // used for this.)
        if (box->subControls & SC_GroupBoxFrame) {
            const QRect frame = subControlRect(control, option, SC_GroupBoxFrame, widget);
            const QRect title = subControlRect(control, option, SC_GroupBoxLabel, widget);
            painter->save();
            painter->setClipRegion(QRegion(option->rect) -
                                   QRegion(title.adjusted(-TitleGap, 0, TitleGap, 0)));
            qDrawShadeRect(painter, frame, option->palette, true, 1, 0);
            painter->restore();
        }
        // ... then the title in it, where subControlRect puts it.
        QStyleOptionGroupBox label = *box;
        label.subControls = box->subControls & ~SC_GroupBoxFrame;
        QProxyStyle::drawComplexControl(control, &label, painter, widget);
    }

private:
    static constexpr int TitleIndent = 8;
    static constexpr int TitleGap = 2;
};

// Qt's style for the whole program. Its one change: the menu bar's extension button (shown only
// when the window is too narrow for the menus) gets a chevron drawn here instead of Qt's icon
// file, whose loading makes Qt load and ask every image-format plugin first, a good part of the
// window's start-up.
class TProgramStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                       const QWidget* widget) const override {
        if (icon != SP_ToolBarHorizontalExtensionButton)
            return QProxyStyle::standardIcon(icon, option, widget);
        QPixmap chevron(8, 8);
        chevron.fill(Qt::transparent);
        QPainter painter(&chevron);
        painter.setPen(QPen(widget != nullptr ? widget->palette().color(QPalette::ButtonText)
                                              : QColor(Qt::black),
                            1));
        for (const int left : {1, 4}) {
            painter.drawLine(left, 1, left + 2, 4);
            painter.drawLine(left + 2, 4, left, 7);
        }
        return QIcon(chevron);
    }
};

// The discovery report is centred on the screen the window is on, not over the window as Qt
// centres a box that has a parent. Its size is known once it is shown.
class TReportBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        const QWidget* window = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
        QScreen* screen = window != nullptr ? window->screen() : this->screen();
        if (screen == nullptr || event->spontaneous())
            return;
        // The box's frame is taken to be as wide as the window's; move() places the frame.
        const QMargins frame = window != nullptr ? FrameOf(*window) : QMargins();
        const QRect available = screen->availableGeometry();
        const QSize outer = size().grownBy(frame);
        move(available.x() + (available.width() - outer.width()) / 2,
             available.y() + (available.height() - outer.height()) / 2);
    }

private:
    static QMargins FrameOf(const QWidget& window) {
        const QRect outer = window.frameGeometry();
        const QRect inner = window.geometry();
        return {inner.left() - outer.left(), inner.top() - outer.top(),
                outer.right() - inner.right(), outer.bottom() - inner.bottom()};
    }
};

// An input control's accessible name is the caption of the label before it, without its colon.
QString NameFrom(const QLabel* caption) {
    QString name = caption->text().trimmed();
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name;
}

template <class T> T* Place(T* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QFrame* CreatePanel(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* panel = Place(new QFrame(parent), name, left, top, width, height);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(1);
    return panel;
}

// Labels size themselves to their text; only their place is stored.
QLabel* CreateLabel(QWidget* parent, const char* name, int left, int top, const char* text,
                    bool bold = false) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    label->move(left, top);
    label->adjustSize();
    return label;
}

QRadioButton* CreateRadioButton(QGroupBox* parent, const char* name, int left, int top, int width,
                                const char* text, bool checked = false) {
    auto* button =
        Place(new QRadioButton(QString::fromLatin1(text), parent), name, left, top, width, 17);
    button->setChecked(checked);
    return button;
}

} // namespace

void UseWindowLookThroughout() {
    // The application owns its style.
    auto* style = new TProgramStyle();
    style->setParent(QCoreApplication::instance());
    QApplication::setStyle(style);
    QApplication::setFont(WindowFont());
}

QString FromBytes(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToBytes(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

QString ApplicationTitle(const std::string& executablePath) {
    std::string name = executablePath.substr(platform::FolderOf(executablePath).size());
    const auto dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    const QString title = QString::fromStdString(name);
    return title.left(1) + title.mid(1).toLower();
}

std::string WithFullStop(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message;
}

namespace {

// A path as it is typed into a shell: quoted where it holds more than plain characters.
std::string ShellWord(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijk"
                                            "lmnopqrstuvwxyz0123456789/._+-") == std::string::npos;
    if (plain)
        return text;
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What to do about a write the system refused for lack of permission.
std::string PermissionRemedy(const platform::IniWriteError& error, const TCloser& closer) {
    const std::string file = ShellWord(error.File());
    if (!error.SharedGroup()) {
        std::string folder = platform::FolderOf(error.File());
        if (folder.size() > 1)
            folder.pop_back(); // its '/'
        return "Ask the owner of " + (folder.empty() ? std::string(".") : folder) +
               " to let you write there.";
    }
    switch (closer.Standing) {
    case platform::GroupStanding::NotListed:
        return "Settings that the bench's operators share can be stored only by members of group " +
               closer.Group + ": ask the administrator to add you to it (sudo adduser " +
               closer.User + " " + closer.Group + "), then log out and in again.";
    case platform::GroupStanding::AfterNewLogin:
        return closer.User + " was added to group " + closer.Group +
               " after this session began; a running session keeps its old groups: log out and "
               "in again.";
    case platform::GroupStanding::Member:
        break;
    }
    // A member, yet refused: the file itself keeps the group out.
    return "The file's owner or the administrator can give it back to the group: sudo chgrp " +
           closer.Group + " " + file + " && sudo chmod 0664 " + file;
}

} // namespace

TCloser TCloser::Of(const platform::IniWriteError& error) {
    TCloser closer{platform::UserName(), {}, platform::GroupStanding::Member};
    if (error.SharedGroup()) {
        closer.Group = platform::GroupName(*error.SharedGroup());
        closer.Standing = platform::StandingIn(*error.SharedGroup());
    }
    return closer;
}

std::string CloseFailureDetails(const platform::IniWriteError& error, const TCloser& closer) {
    using Refusal = platform::IniWriteError::Refusal;
    const std::string file = ShellWord(error.File());
    std::string remedy;
    switch (error.Rule()) {
    case Refusal::None:
        if (error.Code() == EACCES || error.Code() == EPERM)
            remedy = PermissionRemedy(error, closer);
        break;
    case Refusal::ReadOnly:
        remedy = "Someone made it read-only on purpose; its owner or the administrator can make it "
                 "writable again: chmod ug+w " +
                 file;
        break;
    case Refusal::FolderUnderName:
        remedy = "Only the administrator should remove it, after a look at what it holds: sudo rm "
                 "-r " +
                 file;
        break;
    case Refusal::Replaced:
        remedy = "The next close replaces what stands there now.";
        break;
    case Refusal::LineBreak:
        break;
    }
    std::string details = "File: " + error.File() + "\n" + WithFullStop(error.Reason());
    if (!remedy.empty())
        details += "\n\n" + remedy;
    return details;
}

std::string JumpIdMacro(const std::string& topic) {
    std::string macro = "JumpID(\"\",\"" + topic + "\")";
    if (macro.size() > MacroLimit)
        macro.resize(MacroLimit);
    return macro;
}

TForm1::TForm1(platform::PortBackend& backend, std::string executablePath,
               platform::HelpViewer& helpViewer, const QString& captionSuffix,
               TSettingsPlace settingsPlace)
    : Tester(backend, executablePath, settingsPlace), ExecutablePath(std::move(executablePath)),
      Help(helpViewer), Title(ApplicationTitle(ExecutablePath)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QLatin1String(Caption) + captionSuffix);
    setFont(WindowFont());

    CreateComponents();
    CreateMenu();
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

void TForm1::CreateComponents() {
    // The client area scrolls when the window is made smaller than the components.
    ClientArea = new QScrollArea(this);
    ClientArea->setObjectName(QStringLiteral("ClientArea"));
    ClientArea->setFrameShape(QFrame::NoFrame);
    ClientArea->setFocusPolicy(Qt::NoFocus);
    ClientArea->setWidgetResizable(true);
    setCentralWidget(ClientArea);
    // Made inside the window from the start, so the components get the window's font.
    auto* client = new QWidget(ClientArea->viewport());
    client->setObjectName(QStringLiteral("Client"));

    // The stored layout, in its stored order: the order of creation is also Qt's tab order.
    Panel1 = CreatePanel(client, "Panel1", 8, 104, 153, 169);
    Bevel1 = Place(new QFrame(Panel1), "Bevel1", 8, 120, 137, 41);
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Raised);
    Bevel1->setLineWidth(1);
    Label1 = CreateLabel(Panel1, "Label1", 8, 6, "ADC converter", true);
    Label8 = CreateLabel(Panel1, "Label8", 16, 124, "Register: ");
    Label9 = CreateLabel(Panel1, "Label9", 80, 124, "Label9");
    Label10 = CreateLabel(Panel1, "Label10", 16, 140, "Voltage [V]:");
    Label11 = CreateLabel(Panel1, "Label11", 80, 140, "Label11");
    GroupBox2 = Place(new QGroupBox(QStringLiteral("Range"), Panel1), "GroupBox2", 8, 24, 65, 89);
    RadioButton5 = CreateRadioButton(GroupBox2, "RadioButton5", 8, 16, 49, "10 V", true);
    RadioButton6 = CreateRadioButton(GroupBox2, "RadioButton6", 8, 32, 49, "4 V");
    RadioButton7 = CreateRadioButton(GroupBox2, "RadioButton7", 8, 48, 49, "1 V");
    RadioButton8 = CreateRadioButton(GroupBox2, "RadioButton8", 8, 64, 49, "0.4 V");
    GroupBox3 = Place(new QGroupBox(QStringLiteral("Input "), Panel1), "GroupBox3", 80, 24, 65, 57);
    RadioButton9 = CreateRadioButton(GroupBox3, "RadioButton9", 8, 16, 49, "A", true);
    RadioButton10 = CreateRadioButton(GroupBox3, "RadioButton10", 8, 32, 49, "B");

    Panel2 = CreatePanel(client, "Panel2", 168, 104, 145, 169);
    Label2 = CreateLabel(Panel2, "Label2", 8, 6, "DAC converter", true);
    Label7 = CreateLabel(Panel2, "Label7", 8, 124, "Output (0..4095):");
    Label12 = CreateLabel(Panel2, "Label12", 8, 148, "Voltage [V]:");
    Label13 = CreateLabel(Panel2, "Label13", 96, 148, "0.0000");
    Edit2 = Place(new QLineEdit(QStringLiteral("2048"), Panel2), "Edit2", 96, 120, 41, 21);
    GroupBox1 = Place(new QGroupBox(QStringLiteral("Range"), Panel2), "GroupBox1", 8, 24, 129, 89);
    RadioButton1 = CreateRadioButton(GroupBox1, "RadioButton1", 8, 16, 65, "10 V", true);
    RadioButton2 = CreateRadioButton(GroupBox1, "RadioButton2", 8, 32, 65, "4 V");
    RadioButton3 = CreateRadioButton(GroupBox1, "RadioButton3", 8, 48, 65, "1 V");
    RadioButton4 = CreateRadioButton(GroupBox1, "RadioButton4", 8, 64, 65, "0.4 V");

    Panel3 = CreatePanel(client, "Panel3", 8, 8, 305, 89);
    Label3 = CreateLabel(Panel3, "Label3", 8, 12, "Output port:");
    Label4 = CreateLabel(Panel3, "Label4", 8, 36, "Module address:");
    Label5 = CreateLabel(Panel3, "Label5", 8, 68, "Control byte (244):");
    Label6 = CreateLabel(Panel3, "Label6", 104, 68, "Label6");
    Button1 = Place(new QPushButton(QStringLiteral("Reset"), Panel3), "Button1", 232, 56, 65, 25);
    // Neither the default nor the cancel button: Enter in an edit box does not reset the module.
    Button1->setAutoDefault(false);
    Button1->setDefault(false);
    ComboBox1 = Place(new QComboBox(Panel3), "ComboBox1", 96, 8, 57, 21);
    ComboBox1->setEditable(true);
    // Enter in the field must not add the typed text to the list.
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->addItems({QStringLiteral("LPT1"), QStringLiteral("LPT2")});
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setEditText(QStringLiteral("ComboBox1"));
    Edit1 = Place(new QLineEdit(QStringLiteral("Edit1"), Panel3), "Edit1", 96, 32, 57, 21);

    // Group boxes draw their title on the frame line; see TGroupBoxStyle.
    auto* groupBoxStyle = new TGroupBoxStyle();
    groupBoxStyle->setParent(this);
    for (QGroupBox* box : {GroupBox1, GroupBox2, GroupBox3})
        box->setStyle(groupBoxStyle);
    // Return and Enter press the button that has the focus, as Space does; it stays no default
    // button, so Return in an edit box still presses nothing.
    Button1->installEventFilter(this);

    // The scroll range is the extent of the components, as the margin below and right of them is
    // not part of it.
    client->setMinimumSize(client->childrenRect().bottomRight().x() + 1,
                           client->childrenRect().bottomRight().y() + 1);
    ClientArea->setWidget(client);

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

void TForm1::CreateMenu() {
    menuBar()->setObjectName(QStringLiteral("MainMenu1"));
    File1 = menuBar()->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    Exit1 = File1->addAction(QStringLiteral("&Exit"));
    Exit1->setObjectName(QStringLiteral("Exit1"));
    Help1 = menuBar()->addMenu(QStringLiteral("&Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    Helpindex1 = Help1->addAction(QStringLiteral("&Help index"));
    Helpindex1->setObjectName(QStringLiteral("Helpindex1"));
    Findmodule1 = Help1->addAction(QStringLiteral("&Find module"));
    Findmodule1->setObjectName(QStringLiteral("Findmodule1"));
    About1 = Help1->addAction(QStringLiteral("&About ..."));
    About1->setObjectName(QStringLiteral("About1"));
    // Drop-down menus are windows of their own, which take the application's font, not the
    // window's, unless told.
    File1->setFont(font());
    Help1->setFont(font());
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
    Timer1->setInterval(500);
    Timer1->start();
    // Qt fails to start a timer only without an event dispatcher; the window cannot work then.
    if (!Timer1->isActive())
        throw std::runtime_error("Not enough timers available");
}

// Every binding hangs on a signal that only the operator raises, or that the window's own updates
// (made under OwnUpdate) do not pass on:
// - edit boxes: textChanged, once per change of the text by whoever makes it on the operator's
//   behalf: typing, deleting, paste, cut, undo, or an assistive client that sets the text through
//   the accessibility interface; FormCreate's and Button1Click's setText run under OwnUpdate;
// - the combo box: activated (a pick from the list, or the arrow keys on the closed box), the
//   textEdited of its field, and a text an assistive client sets in the field (FieldTextChanged),
//   never currentIndexChanged, which FormCreate's selection raises;
// - radio buttons: clicked (mouse, space and the arrow keys within a group all click), which
//   setChecked does not raise, filtered by BindSelection for the already checked button;
// - menu items: triggered; the push button: clicked; the timer: timeout.
// While a modal box is open the window takes no input, yet an assistive client still reaches its
// controls: what it changes is put back and what it presses runs nothing (see TakeText).
void TForm1::ConnectBindings() {
    // A menu item or button pressed by an assistive client while a modal box is open does nothing:
    // the window takes no input then.
    connect(Exit1, &QAction::triggered, this, [this] {
        if (ModalBoxes == 0)
            Exit1Click();
    });
    connect(ComboBox1, &QComboBox::activated, this, &TForm1::ComboBox1Change);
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

// Qt emits clicked() also when the operator clicks the checked button, which selects nothing.
void TForm1::BindSelection(QRadioButton* button, void (TForm1::*binding)()) {
    connect(button, &QRadioButton::clicked, this, [this, button, binding] {
        QRadioButton*& selected = Selected[qobject_cast<const QGroupBox*>(button->parentWidget())];
        if (!button->isChecked() || button == selected)
            return;
        // A client's press while a modal box is open is put back (setChecked clicks nothing).
        if (ModalBoxes > 0) {
            const TOwnUpdate own(OwnUpdate);
            selected->setChecked(true);
            return;
        }
        selected = button;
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
        const TOwnUpdate own(OwnUpdate);
        edit->setText(Taken[edit]);
        return false;
    }
    Taken[edit] = edit->text();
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
    const TOwnUpdate own(OwnUpdate);
    ComboBox1->setCurrentIndex(r.PortIndex);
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
        const TModalBox modal(ModalBoxes);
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
    Tester.SelectPort(ComboBox1->currentIndex());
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
    // setChecked raises no operator signal and setText runs under OwnUpdate, so no binding runs
    // here: Reset has made every write these selections stand for.
    const TOwnUpdate own(OwnUpdate);
    RadioButton1->setChecked(true);
    RadioButton5->setChecked(true);
    RadioButton9->setChecked(true);
    Selected = {{GroupBox1, RadioButton1}, {GroupBox2, RadioButton5}, {GroupBox3, RadioButton9}};
    Edit2->setText(QStringLiteral("2048"));
    ShowText(Label13, volts);
}

void TForm1::Findmodule1Click() {
    const std::string report = Tester.FindModule();
    // A modal message runs its own event loop, so the timer goes on polling behind it.
    TReportBox box(QMessageBox::Information, QStringLiteral("Information"), FromBytes(report),
                   QMessageBox::Ok, this);
    const TModalBox modal(ModalBoxes);
    box.exec();
}

void TForm1::Helpindex1Click() {
    HelpFile = platform::FolderOf(ExecutablePath) + HelpFileName;
    if (Help.ShowContents(HelpFile))
        Help.RunMacro(HelpFile, JumpIdMacro(""));
}
