// The window as an operator sees it beyond the stored layout: group box frames, the place of the
// discovery report, the fonts of menus and message boxes, Return on the button and the caption.
#include "WindowFixture.h"

#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QWindow>
#include <sys/stat.h>

namespace {

using GroupBoxes = WindowFixture;

QStyleOptionGroupBox OptionOf(const QGroupBox& box) {
    QStyleOptionGroupBox option;
    option.initFrom(&box);
    option.text = box.title();
    option.textAlignment = box.alignment();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    return option;
}

// What the box draws itself (its frame and title; neither its background nor its buttons), on a
// transparent image.
QImage Drawing(QGroupBox& box) {
    QImage image(box.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    box.render(&image, {}, {}, {});
    if (qEnvironmentVariableIsSet("KORVAN_SAVE_DRAWING"))
        image.save(QStringLiteral("/tmp/%1.png").arg(box.objectName()));
    return image;
}

// The rows that a horizontal line crosses from fromX to near the box's right edge: the frame's
// top and bottom lines.
std::vector<int> HorizontalLines(const QImage& image, QRgb background, int fromX) {
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        bool line = true;
        for (int x = fromX; x < image.width() - 4 && line; ++x)
            line = image.pixel(x, y) != background;
        if (line)
            rows.push_back(y);
    }
    return rows;
}

TEST_F(GroupBoxes, FrameLineRunsThroughTheTitleAndClearsTheFirstButton) {
    Open();
    const struct {
        const char* Box;
        const char* FirstButton;
    } cases[] = {
        {"GroupBox2", "RadioButton5"},
        {"GroupBox3", "RadioButton9"},
        {"GroupBox1", "RadioButton1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Box);
        auto* box = Find<QGroupBox>(c.Box);
        const QRect button = Find<QWidget>(c.FirstButton)->geometry();
        const QStyleOptionGroupBox option = OptionOf(*box);
        const QRect frame = box->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                         QStyle::SC_GroupBoxFrame, box);
        const QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                         QStyle::SC_GroupBoxLabel, box);
        EXPECT_GT(frame.top(), title.top()) << "the line runs through the title";
        EXPECT_LT(frame.top(), title.bottom());
        EXPECT_LT(title.bottom(), button.top()) << "the title ends above the first button";
        EXPECT_LT(frame.top() + 1, button.top()) << "the line clears the first button";
        EXPECT_EQ(frame.bottom(), box->height() - 1);

        // What is drawn: the topmost line beside the title is the frame's, above the button.
        const QImage image = Drawing(*box);
        const QRgb background = qRgba(0, 0, 0, 0);
        const std::vector<int> lines = HorizontalLines(image, background, title.right() + 4);
        ASSERT_FALSE(lines.empty()) << "no frame line drawn";
        EXPECT_GE(lines.front(), frame.top());
        EXPECT_LT(lines.front(), button.top());
        EXPECT_LE(lines.front(), title.bottom()) << "the line is level with the title";
        // The line stops short of the title: nothing is drawn on it just before the title.
        for (int x = title.left() - 2; x < title.left(); ++x)
            EXPECT_EQ(image.pixel(x, lines.front()), background) << "x " << x;
        // The buttons keep their stored places.
        EXPECT_EQ(button.topLeft(), QPoint(8, 16));
    }
}

using Report = WindowFixture;

TEST_F(Report, IsCentredOnTheWindowsScreenNotOverTheWindow) {
    Open();
    const QRect screen = Form->screen()->availableGeometry();
    const QRect window = Form->frameGeometry();
    ASSERT_NE(window.center(), screen.center()) << "the test needs them apart";
    WhenMessageBoxOpens report([&](QMessageBox& box) {
        const QRect placed = box.frameGeometry();
        EXPECT_LE(std::abs(placed.center().x() - screen.center().x()), 1) << placed.x();
        EXPECT_LE(std::abs(placed.center().y() - screen.center().y()), 1) << placed.y();
        EXPECT_TRUE(screen.contains(placed));
        box.accept();
    });
    ChooseMenu(Qt::Key_H, Qt::Key_F);
    EXPECT_TRUE(report.Opened);
}

using Fonts = WindowFixture;

// Two fonts are the same to the eye when the same face is drawn at the same pixel size.
void ExpectSameFont(const QFont& shown, const QFont& window) {
    const QFontInfo a(shown);
    const QFontInfo b(window);
    EXPECT_EQ(a.family(), b.family());
    EXPECT_EQ(a.pixelSize(), b.pixelSize());
    EXPECT_EQ(a.style(), b.style());
    EXPECT_EQ(a.weight(), b.weight());
    EXPECT_EQ(shown.stretch(), window.stretch());
}

TEST_F(Fonts, DropDownMenusUseTheWindowsFont) {
    Open();
    for (const auto& [letter, name] : {std::pair{Qt::Key_F, "File1"}, {Qt::Key_H, "Help1"}}) {
        SCOPED_TRACE(name);
        QTest::keyClick(Form.get(), letter, Qt::AltModifier);
        QWidget* menu = QApplication::activePopupWidget();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu, Find<QMenu>(name));
        ExpectSameFont(menu->font(), Form->font());
        EXPECT_EQ(QFontMetrics(menu->font()).height(), 13);
        menu->close();
        ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
    }
}

// Every text of a box (its message and its button) in the window's font.
void ExpectWindowFontThroughout(QMessageBox& box, const QFont& window) {
    ExpectSameFont(box.font(), window);
    const auto labels = box.findChildren<QLabel*>();
    ASSERT_FALSE(labels.empty());
    for (const QLabel* label : labels)
        ExpectSameFont(label->font(), window);
    for (const QAbstractButton* button : box.buttons())
        ExpectSameFont(button->font(), window);
}

TEST_F(Fonts, TheReportAndTheErrorBoxUseTheWindowsFont) {
    Open();
    WhenMessageBoxOpens report([this](QMessageBox& box) {
        ExpectWindowFontThroughout(box, Form->font());
        box.accept();
    });
    ChooseMenu(Qt::Key_H, Qt::Key_F);
    EXPECT_TRUE(report.Opened);

    // A settings file without any write permission cannot be written, also by root.
    WriteSettings("[Setup]\nPort=LPT1\n");
    ASSERT_EQ(chmod(SettingsPath().c_str(), 0444), 0);
    WhenMessageBoxOpens error([this](QMessageBox& box) {
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        ExpectWindowFontThroughout(box, Form->font());
        box.accept();
    });
    Form->close();
    EXPECT_TRUE(error.Opened);
    ASSERT_EQ(chmod(SettingsPath().c_str(), 0644), 0);
}

using ReturnKey = WindowFixture;

// The writes one reset makes after the operator chose the 4 V output range and typed 100.
std::string ResetWritesOfAClick(WindowFixture& f) {
    f.Click("RadioButton2");
    f.TypeOver("Edit2", "100");
    TakeWrites(f.Port);
    f.Click("Button1");
    return TakeWrites(f.Port);
}

TEST_F(ReturnKey, PressesTheFocusedResetButtonOnceButNoneFromElsewhere) {
    Open();
    const std::string reset = ResetWritesOfAClick(*this);
    ASSERT_FALSE(reset.empty());
    const struct {
        const char* Case;
        const char* Focus;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        bool Resets;
    } cases[] = {
        {"Return on Button1", "Button1", Qt::Key_Return, {}, true},
        {"keypad Enter on Button1", "Button1", Qt::Key_Enter, Qt::KeypadModifier, true},
        {"Space on Button1", "Button1", Qt::Key_Space, {}, true},
        {"Return in Edit2", "Edit2", Qt::Key_Return, {}, false},
        {"Return in Edit1", "Edit1", Qt::Key_Return, {}, false},
        {"Enter in Edit2", "Edit2", Qt::Key_Enter, Qt::KeypadModifier, false},
        {"Return on RadioButton5", "RadioButton5", Qt::Key_Return, {}, false},
        {"Ctrl+Return on Button1", "Button1", Qt::Key_Return, Qt::ControlModifier, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        Click("RadioButton2");
        TypeOver("Edit2", "100");
        TakeWrites(Port);
        auto* target = Find<QWidget>(c.Focus);
        target->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), target);
        QTest::keyClick(target, c.Key, c.Modifiers);
        EXPECT_EQ(TakeWrites(Port), c.Resets ? reset : "");
        EXPECT_EQ(Checked("RadioButton1"), c.Resets);
        EXPECT_EQ(Text("Edit2"), c.Resets ? "2048" : "100");
    }
    auto* button = Find<QPushButton>("Button1");
    EXPECT_FALSE(button->isDefault());
    EXPECT_FALSE(button->autoDefault());
}

TEST_F(ReturnKey, AHeldReturnResetsOnce) {
    Open();
    const std::string reset = ResetWritesOfAClick(*this);
    Click("RadioButton2");
    TypeOver("Edit2", "100");
    TakeWrites(Port);
    auto* button = Find<QWidget>("Button1");
    button->setFocus();
    QTest::keyPress(button, Qt::Key_Return);
    for (int i = 0; i < 3; ++i) {
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"),
                         true);
        QApplication::sendEvent(button, &repeat);
    }
    QTest::keyRelease(button, Qt::Key_Return);
    EXPECT_EQ(TakeWrites(Port), reset);
}

using Caption = WindowFixture;

// The simulated program's caption in a title bar of the stored width. Title bars draw captions in
// a bold face of their own, not condensed like the window's: the window's face at its size, bold
// and unstretched. The frame, the system menu icon and the three caption buttons take their share,
// and the title keeps a margin on both sides; under openbox's default theme a caption of 236
// pixels in its font was already cut at this width.
TEST_F(Caption, TheSimulatedProgramsWholeCaptionFitsTheTitleBar) {
    TForm1& form = Create(QString::fromUtf8(SimulatedCaptionSuffix));
    const QString caption = form.windowTitle();
    EXPECT_TRUE(caption.startsWith(QStringLiteral("Tester KORVAN-12 ")));
    EXPECT_TRUE(caption.contains(QStringLiteral("simulated"))) << "unmistakable";
    QFont titleFont = form.font();
    titleFont.setBold(true);
    titleFont.setStretch(QFont::Unstretched);
    constexpr int OuterWidth = 330;
    constexpr int Frame = 2 * 4;
    constexpr int IconAndButtons = 4 * 18;
    constexpr int Margins = 2 * 8;
    EXPECT_LE(QFontMetrics(titleFont).horizontalAdvance(caption),
              OuterWidth - Frame - IconAndButtons - Margins);
}

} // namespace
