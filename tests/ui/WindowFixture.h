#pragma once

#include "BusTrace.h"
#include "HelpViewer.h"
#include "SimulatedPort.h"
#include "TestFiles.h"
#include "Texts.h"
#include "Unit1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// The caption or text a label, group box, button, edit box or combo box shows; nothing for other
// kinds.
inline std::optional<std::string> ShownText(const QObject* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text().toStdString();
    if (const auto* box = qobject_cast<const QGroupBox*>(widget))
        return box->title().toStdString();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text().toStdString();
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text().toStdString();
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->currentText().toStdString();
    return std::nullopt;
}

// A help viewer that writes down what it is asked.
class RecordingHelpViewer : public platform::HelpViewer {
public:
    bool AcceptContents = true;
    std::vector<std::string> Calls;

    bool ShowContents(const std::string& helpFile) override {
        Calls.push_back("ShowContents " + helpFile);
        return AcceptContents;
    }
    bool RunMacro(const std::string& helpFile, const std::string& macro) override {
        Calls.push_back("RunMacro " + helpFile + " " + macro);
        return true;
    }
    void Quit() override { Calls.push_back("Quit"); }
};

// The writes TTester::Reset makes on its own, after setUp, on a module of its own.
inline std::string ResetWritesAfter(const std::function<void(TTester&)>& setUp) {
    TemporaryFolder folder;
    platform::SimulatedPort port;
    port.AddModule(platform::SimulatedPort::Port::Lpt1, 144);
    TTester tester(port, folder.Path + "/korvan12");
    tester.Start();
    setUp(tester);
    port.ClearTransfers();
    tester.Reset();
    return TakeWrites(port);
}

// The window on a simulated printer port with one module at LPT1, address 144, whose input A
// carries InputVolts. The executable "lies" in a temporary folder, so the settings file is
// <folder>/korvan12.ini; its odd letter case shows the application title rule at work.
class WindowFixture : public testing::Test {
public:
    WindowFixture() {
        Port.AddModule(platform::SimulatedPort::Port::Lpt1, 144);
        Port.SetInputA([this](double) { return InputVolts; });
    }
    ~WindowFixture() override { Form.reset(); }

    std::string ExecutablePath() const { return Folder.Path + "/Korvan12-SIM.bin"; }
    std::string SettingsPath() const { return Folder.Path + "/korvan12.ini"; }

    void WriteSettings(const std::string& content) const { WriteBytes(SettingsPath(), content); }
    std::string ReadSettings() const { return ReadBytes(SettingsPath()); }

    // Creates the window (FormCreate runs) without showing it.
    TForm1& Create(const QString& captionSuffix = {}) {
        Form = std::make_unique<TForm1>(Port, ExecutablePath(), Help, captionSuffix);
        return *Form;
    }
    // Creates and shows the window and waits until it is active, as the program entry does; the
    // record of the start-up writes is cleared.
    TForm1& Open() {
        Create();
        Form->show();
        if (!QTest::qWaitForWindowExposed(Form.get()) || !QTest::qWaitForWindowActive(Form.get()))
            ADD_FAILURE() << "the window did not become active";
        // The window fixes its outer size once it is first exposed.
        QApplication::processEvents();
        Port.ClearTransfers();
        return *Form;
    }

    template <class T = QObject> T* Find(const char* name) const {
        T* found = Form->findChild<T*>(QLatin1String(name));
        if (found == nullptr)
            ADD_FAILURE() << "no " << T::staticMetaObject.className() << " named " << name;
        return found;
    }

    void Click(const char* name) { QTest::mouseClick(Find<QWidget>(name), Qt::LeftButton); }
    void Key(const char* name, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(Find<QWidget>(name), key, modifiers);
    }
    // Replaces an edit box's whole text the way an operator does: select all, then type.
    void TypeOver(const char* name, const char* text) {
        Key(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(Find<QWidget>(name), QString::fromLatin1(text));
    }
    // Chooses a menu item with the keyboard: Alt and the menu's access letter, then the item's.
    void ChooseMenu(Qt::Key menuLetter, Qt::Key itemLetter) {
        QTest::keyClick(Form.get(), menuLetter, Qt::AltModifier);
        QWidget* menu = QApplication::activePopupWidget();
        ASSERT_NE(menu, nullptr) << "the menu did not open";
        QTest::keyClick(menu, itemLetter);
    }

    // What a component shows.
    std::string Text(const char* name) const {
        const std::optional<std::string> text = ShownText(Find(name));
        if (!text)
            ADD_FAILURE() << name << " shows no text";
        return text.value_or(std::string());
    }
    bool Checked(const char* name) const { return Find<QRadioButton>(name)->isChecked(); }

    TemporaryFolder Folder;
    platform::SimulatedPort Port;
    double InputVolts = 1.22; // count 500 at the 10 V range, shown as 1.2200
    RecordingHelpViewer Help;
    std::unique_ptr<TForm1> Form;
};

// Runs `inside` on the next modal message box (not one open already) as soon as it is open, from
// within the box's own event loop; the call that opened the box returns once `inside` has closed
// it. A box left open is a test failure and is closed, so no test hangs on it.
class WhenMessageBoxOpens {
public:
    explicit WhenMessageBoxOpens(std::function<void(QMessageBox&)> inside)
        : Inside(std::move(inside)), Before(QApplication::activeModalWidget()) {
        Watch.setInterval(10);
        QObject::connect(&Watch, &QTimer::timeout, [this] {
            QPointer<QMessageBox> box =
                qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box == Before || !box->isVisible())
                return;
            Watch.stop();
            Opened = true;
            Inside(*box);
            if (box != nullptr && box->isVisible()) {
                ADD_FAILURE() << "the message box is still open";
                box->reject();
            }
        });
        Watch.start();
    }

    bool Opened = false;

private:
    std::function<void(QMessageBox&)> Inside;
    QPointer<QWidget> Before;
    QTimer Watch;
};
