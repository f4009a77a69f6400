#pragma once

#include "HelpViewer.h"
#include "PortBackend.h"
#include "StoredLayout.h"
#include "Tester.h"

#include <QMainWindow>
#include <QString>
#include <map>
#include <string>

class QChildEvent;
class QCloseEvent;
class QLineEdit;
class QRadioButton;
class QEvent;
class QShowEvent;
class QTimer;

// The tester's one window. It builds the stored layout, owns the tester and binds every operator
// action to one tester call, showing what the call returns. It holds no tester logic and makes no
// register access of its own.
//
// Whatever changes a control's state on the operator's behalf (the mouse, the keyboard, an
// assistive client's action or text) runs that control's binding, or, while a modal box is open, is
// put back at once: the window never shows a setting the module does not have. Qt reports the
// window's own widget updates through the same signals, so those in FormCreate and Button1Click are
// made under OwnUpdate and run none (see ConnectBindings).
class TForm1 : public QMainWindow, private TStoredLayout {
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
    void SetUpComponents();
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
    bool TakePort();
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
    // itself in Button1Click): the one to check again when a client's toggle is put back, since
    // the button it replaced is already unchecked when the new one reports its check.
    std::map<const QGroupBox*, QRadioButton*> Selected;

    bool Placed = false;    // the first showing has fixed the outer size
    bool OwnUpdate = false; // FormCreate, Button1Click or a put-back is updating the widgets
    int ModalBoxes = 0;     // the discovery report or the error box is open
    // Each edit box's text as last taken, to put back a change refused while a box is open.
    std::map<const QLineEdit*, QString> Taken;
    // The port entry as last passed to the tester (or selected by FormCreate), to put back a pick
    // refused while a box is open.
    int TakenPort = -1;
    bool FieldEditing = false; // the operator's key press in the combo box's field is handled

    QTimer* Timer1 = nullptr;
    QTimer* FieldEditEnd = nullptr;
};
