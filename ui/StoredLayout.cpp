#include "StoredLayout.h"

#include "Lpt.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>

namespace {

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

void TStoredLayout::Build(QMainWindow& window) {
    // The client area scrolls when the window is made smaller than the components.
    ClientArea = new QScrollArea(&window);
    ClientArea->setObjectName(QStringLiteral("ClientArea"));
    ClientArea->setFrameShape(QFrame::NoFrame);
    ClientArea->setFocusPolicy(Qt::NoFocus);
    ClientArea->setWidgetResizable(true);
    window.setCentralWidget(ClientArea);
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
    // The ports in the tester's order: an entry's index is the port's.
    for (const platform::Lpt lpt : platform::BothLpts)
        ComboBox1->addItem(QLatin1String(platform::NameOf(lpt)));
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setEditText(QStringLiteral("ComboBox1"));
    Edit1 = Place(new QLineEdit(QStringLiteral("Edit1"), Panel3), "Edit1", 96, 32, 57, 21);

    // The scroll range is the extent of the components, as the margin below and right of them is
    // not part of it.
    client->setMinimumSize(client->childrenRect().bottomRight().x() + 1,
                           client->childrenRect().bottomRight().y() + 1);
    ClientArea->setWidget(client);

    // The menu bar.
    window.menuBar()->setObjectName(QStringLiteral("MainMenu1"));
    File1 = window.menuBar()->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    Exit1 = File1->addAction(QStringLiteral("&Exit"));
    Exit1->setObjectName(QStringLiteral("Exit1"));
    Help1 = window.menuBar()->addMenu(QStringLiteral("&Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    Helpindex1 = Help1->addAction(QStringLiteral("&Help index"));
    Helpindex1->setObjectName(QStringLiteral("Helpindex1"));
    Findmodule1 = Help1->addAction(QStringLiteral("&Find module"));
    Findmodule1->setObjectName(QStringLiteral("Findmodule1"));
    About1 = Help1->addAction(QStringLiteral("&About ..."));
    About1->setObjectName(QStringLiteral("About1"));
    // Drop-down menus are windows of their own, which take the application's font, not the
    // window's, unless told.
    File1->setFont(window.font());
    Help1->setFont(window.font());
}
