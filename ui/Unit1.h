#pragma once

#include "GroupMembership.h"
#include "HelpViewer.h"
#include "IniFile.h"
#include "PortBackend.h"
#include "Tester.h"

#include <QMainWindow>
#include <QString>
#include <map>
#include <string>

class QAction;
class QChildEvent;
class QCloseEvent;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QEvent;
class QShowEvent;
class QTimer;

// The caption suffix of the program on the simulated port: short enough that the whole caption
// fits the title bar at the stored width.
inline constexpr const char* SimulatedCaptionSuffix = " (simulated)";

// Gives the whole program the window's font and Qt style (the window sets both on itself, so it
// looks the same without this): nothing then loads the faces of Qt's default font, or Qt's icon
// files for the menu bar. Call once the application exists, before the window is made.
void UseWindowLookThroughout();

// The tester's texts are byte strings, one byte a character (Latin-1 where a byte is not ASCII);
// a character the operator types that has no such byte arrives as '?'.
QString FromBytes(const std::string& text);
std::string ToBytes(const QString& text);

// The title the platform shows for the program (the error box's caption, the task-bar entry): the
// executable's file name without folder and extension, its first character as it is and the rest
// in lower case.
QString ApplicationTitle(const std::string& executablePath);

// A failure's message as the error box shows it: with a full stop added when the last character
// sorts after "." (byte order), so "...korvan12.ini" gets one and "...!" does not.
std::string WithFullStop(std::string message);

// Who closes the window, as far as the advice for a failed close depends on it: the account's name
// and its standing with the group of a shared settings folder.
struct TCloser {
    std::string User;
    std::string Group;
    platform::GroupStanding Standing = platform::GroupStanding::Member;

    // This process's user, with the group the error names (when the file lies in a shared folder).
    static TCloser Of(const platform::IniWriteError& error);
};

// What the error box of a failed close adds below its message: the file that was tried (the target
// of the link beside an installed program), why it could not be written, and what to do about it
// where something can be done.
std::string CloseFailureDetails(const platform::IniWriteError& error, const TCloser& closer);

// The error box's button that leaves without storing the settings.
inline constexpr const char* CloseWithoutSavingText = "Close without saving";

// The macro that jumps to a topic of the open help file, cut to the 255 characters the viewer
// takes.
std::string JumpIdMacro(const std::string& topic);

// The tester's one window. It builds the stored layout, owns the tester and binds every operator
// action to one tester call, showing what the call returns. It holds no tester logic and makes no
// register access of its own.
//
// Qt reports many of the window's own widget updates through the same signals as the operator's
// actions, so every binding hangs on a signal that only an operator action raises (see
// ConnectBindings); the window's own updates in FormCreate and Button1Click therefore run none.
class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    // The executable path locates the settings file (through the tester, by the settings place)
    // and the help file. The caption suffix tells a program on a simulated port from the real one.
    TForm1(platform::PortBackend& backend, std::string executablePath,
           platform::HelpViewer& helpViewer, const QString& captionSuffix = {},
           TSettingsPlace settingsPlace = TSettingsPlace::BesideExecutable);
    ~TForm1() override;

    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    TTester Tester;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    // Counts an open modal box for as long as it lives.
    class TModalBox {
    public:
        explicit TModalBox(int& count) : Count(count) { ++Count; }
        ~TModalBox() { --Count; }
        TModalBox(const TModalBox&) = delete;
        TModalBox& operator=(const TModalBox&) = delete;

    private:
        int& Count;
    };

    // Marks the window's own widget updates for as long as it lives, so that no binding runs on
    // them.
    class TOwnUpdate {
    public:
        explicit TOwnUpdate(bool& flag) : Flag(flag) { Flag = true; }
        ~TOwnUpdate() { Flag = false; }
        TOwnUpdate(const TOwnUpdate&) = delete;
        TOwnUpdate& operator=(const TOwnUpdate&) = delete;

    private:
        bool& Flag;
    };

    void CreateComponents();
    void CreateMenu();
    void NameInputControls();
    void FieldTextEdited();
    void FieldTextChanged(const QString& text);
    void ArmTimer();
    void ConnectBindings();
    void BindSelection(QRadioButton* button, void (TForm1::*binding)());
    void KeepCheckedButtonTabStop(QRadioButton* button, bool checked);
    void PlaceOnScreen();
    void ShowText(QLabel* label, const std::string& text);
    bool TakeText(QLineEdit* edit);
    bool ShowCloseFailure(const std::string& message, const std::string& details);

    // The bindings, one per handled event.
    void FormCreate();
    bool FormClose();
    void Exit1Click();
    void ComboBox1Change();
    void Edit1Change();
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void RadioButton4Click();
    void RadioButton5Click();
    void RadioButton6Click();
    void RadioButton7Click();
    void RadioButton8Click();
    void RadioButton9Click();
    void RadioButton10Click();
    void Edit2Change();
    void Timer1Timer();
    void Button1Click();
    void Findmodule1Click();
    void Helpindex1Click();

    std::string ExecutablePath;
    platform::HelpViewer& Help;
    std::string HelpFile; // set by the first Helpindex1Click; the viewer is then told to quit
    QString Title;

    // Per group box, the checked button as of the last selection the window passed on (or made
    // itself in Button1Click). Qt emits clicked() for the checked button too; comparing with this
    // is how a click on it is told from a new selection.
    std::map<const QGroupBox*, QRadioButton*> Selected;

    bool Placed = false;    // the first showing has fixed the outer size
    bool OwnUpdate = false; // FormCreate or Button1Click is updating the widgets
    int ModalBoxes = 0;     // the discovery report or the error box is open
    // Each edit box's text as last taken, to put back a change refused while a box is open.
    std::map<const QLineEdit*, QString> Taken;
    bool FieldEditing = false; // the operator's key press in the combo box's field is handled

    QScrollArea* ClientArea = nullptr;
    QFrame* Panel1 = nullptr;
    QFrame* Bevel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label11 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QRadioButton* RadioButton5 = nullptr;
    QRadioButton* RadioButton6 = nullptr;
    QRadioButton* RadioButton7 = nullptr;
    QRadioButton* RadioButton8 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QRadioButton* RadioButton9 = nullptr;
    QRadioButton* RadioButton10 = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label12 = nullptr;
    QLabel* Label13 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QRadioButton* RadioButton3 = nullptr;
    QRadioButton* RadioButton4 = nullptr;
    QFrame* Panel3 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QPushButton* Button1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* Helpindex1 = nullptr;
    QAction* Findmodule1 = nullptr;
    QAction* About1 = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* FieldEditEnd = nullptr;
};
