// The live view's export: what it writes (each reading with its channel and range, the picture's
// title naming every range), what it refuses to write over, and the ending that picks the format,
// through the window's own function and through its save dialog by keys.
#include "ScopeFixture.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ScopeExport : public ScopeWindowTest {
protected:
    // Switches the input or the range by keys, as the controls' own letters take the keyboard to
    // them, and waits until the source has taken it and some samples more are kept.
    void ChangeByKeys(Qt::Key letter) {
        const long long before = Window->Kept().Added();
        QTest::keyClick(Window.get(), letter, Qt::AltModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        ASSERT_TRUE(WaitFor([&] { return Window->Kept().Added() > before + 200; }));
    }
};

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ',');)
        fields.push_back(field);
    if (!line.empty() && line.back() == ',')
        fields.emplace_back();
    return fields;
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A run that moves from input A at 10 V to 4 V, then to input B: every row of the file names the
// channel and the range its reading was taken at, after the command line's five columns, and the
// picture's title names both inputs and both ranges.
TEST_F(ScopeExport, EachReadingNamesItsChannelAndRangeAndThePictureEveryRange) {
    Open({}, 0.001);
    ASSERT_TRUE(WaitFor([&] { return Window->Kept().Size() >= 200; }));
    ChangeByKeys(Qt::Key_N); // the range: 10 V to 4 V
    ChangeByKeys(Qt::Key_I); // the input: A to B
    StopByKey();

    const TemporaryFolder out;
    const std::string csv = out.Path + "/history.Csv";
    ASSERT_EQ(Window->ExportTo(csv, true), "");
    const std::vector<std::string> lines = LinesOf(ReadBytes(csv));
    const THistory& kept = Window->Kept();
    ASSERT_EQ(lines.size(), kept.Size() + 1);
    EXPECT_EQ(lines[0], "seconds,id,count,volts,overrange,channel,range");
    const char* const rangeText[] = {"10", "4", "1", "0.4"};
    std::vector<std::string> seen; // the channel and range of each stretch, in order
    for (std::size_t i = 0; i < kept.Size(); ++i) {
        SCOPED_TRACE(lines[i + 1]);
        const std::vector<std::string> fields = Fields(lines[i + 1]);
        ASSERT_EQ(fields.size(), 7u);
        const TScopeSample& sample = kept.At(i);
        EXPECT_NEAR(std::stod(fields[0]), sample.Seconds - kept.At(0).Seconds, 0.0006);
        EXPECT_EQ(fields[1], "244");
        EXPECT_EQ(fields[2], std::to_string(sample.Reading.Count));
        EXPECT_EQ(fields[5], std::string("144") + (sample.Input == InputB ? "B" : "A"));
        EXPECT_EQ(fields[6], rangeText[sample.Range]);
        const std::string where = fields[5] + " " + fields[6];
        if (seen.empty() || seen.back() != where)
            seen.push_back(where);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"144A 10", "144A 4", "144B 4"}));

    const std::string svg = out.Path + "/history.SVG";
    ASSERT_EQ(Window->ExportTo(svg, true), "");
    EXPECT_NE(ReadBytes(svg).find(">KORVAN-12 inputs A and B, 10 V and 4 V ranges, LPT1 address "
                                  "144<"),
              std::string::npos);
}

// The name's ending picks the format whatever its letter case; any other ending is refused with
// the endings it takes, and nothing is written.
TEST_F(ScopeExport, TheEndingPicksTheFormatAndAnyOtherIsRefused) {
    Open({}, 0.001);
    ASSERT_TRUE(WaitFor([&] { return Window->Kept().Size() >= 50; }));
    StopByKey();
    const TemporaryFolder out;
    const struct {
        const char* Name;
        std::string Start; // what the file begins with; empty: refused
    } cases[] = {
        {"trace.csv", "seconds,id,count,volts,overrange,channel,range\n"},
        {"trace.CSV", "seconds,id,count,volts,overrange,channel,range\n"},
        {"trace.Csv", "seconds,id,count,volts,overrange,channel,range\n"},
        {"trace.PNG", "\x89PNG\r\n"},
        {"trace.Svg", "<?xml"},
        {"trace.txt", ""},
        {"trace", ""},
        {"trace.csv.bak", ""},
        {".csv", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = out.Path + "/" + c.Name;
        const std::string error = Window->ExportTo(path, false);
        if (c.Start.empty()) {
            EXPECT_EQ(error, "cannot write " + path + ": the name must end in .csv, .png or .svg");
            EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(ReadBytes(path).substr(0, c.Start.size()), c.Start);
        }
    }
}

// Runs act on the first box up that matches, from the event loop, looking again until one is or
// the guard goes (with the test's case, so a box that never came leaves nothing behind).
void WhenBoxUp(QObject* guard, const std::function<bool(QWidget*)>& matches,
               const std::function<void(QWidget*)>& act) {
    QTimer::singleShot(20, guard, [guard, matches, act] {
        QWidget* box = QApplication::activeModalWidget();
        if (box != nullptr && matches(box))
            act(box);
        else
            WhenBoxUp(guard, matches, act);
    });
}

// Ctrl+E through the save dialog, by keys, onto what an export must not replace: the dialog asks
// whether to replace it, the answer is yes, and the window says why it did not, leaving the entry
// as it was.
TEST_F(ScopeExport, TheSaveDialogsExportRefusesWhatItMustNotReplace) {
    Open({}, 0.001);
    ASSERT_TRUE(WaitFor([&] { return Window->Kept().Size() >= 50; }));
    StopByKey();
    const TemporaryFolder out;
    const fs::path folder = out.Path;
    WriteBytes(folder / "read-only.csv", "old");
    fs::permissions(folder / "read-only.csv", fs::perms(0444));
    ASSERT_EQ(mkfifo((folder / "fifo.png").c_str(), 0600), 0);
    WriteBytes(folder / "victim.csv", "old");
    fs::create_directory(folder / "shared");
    chmod((folder / "shared").c_str(), 02775);
    fs::create_symlink(folder / "victim.csv", folder / "shared" / "planted.csv");
    const struct {
        fs::path Path;
        std::string Why;
    } cases[] = {
        {folder / "read-only.csv", "The file is read-only"},
        {folder / "fifo.png", "The file is not a regular file but a FIFO"},
        {folder / "shared" / "planted.csv",
         "The file is a link in a folder that another user can write, who could have put it "
         "there; such a link is neither followed nor replaced"},
    };
    const auto entries = [&] {
        std::string text;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const auto status = fs::symlink_status(entry.path());
            text += entry.path().string() + " " + std::to_string(static_cast<int>(status.type())) +
                    " " + std::to_string(static_cast<int>(status.permissions())) + " " +
                    (fs::is_regular_file(status) ? ReadBytes(entry.path()) : "") + "\n";
        }
        return text;
    };
    const std::string before = entries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        bool dialogShown = false;
        bool askedToReplace = false;
        std::string said;
        QObject guard;
        WhenBoxUp(
            &guard, [](QWidget* box) { return qobject_cast<QFileDialog*>(box) != nullptr; },
            [&](QWidget* dialog) {
                dialogShown = true;
                // The dialog's own question, then the window's answer.
                WhenBoxUp(
                    &guard,
                    [](QWidget* box) {
                        auto* question = qobject_cast<QMessageBox*>(box);
                        return question != nullptr &&
                               question->text().contains(QStringLiteral("already exists"));
                    },
                    [&](QWidget* box) {
                        askedToReplace = true;
                        WhenBoxUp(
                            &guard,
                            [](QWidget* up) {
                                auto* message = qobject_cast<QMessageBox*>(up);
                                return message != nullptr &&
                                       !message->text().contains(QStringLiteral("already exists"));
                            },
                            [&](QWidget* up) {
                                auto* message = qobject_cast<QMessageBox*>(up);
                                said = message->text().toStdString();
                                message->accept();
                            });
                        auto* question = qobject_cast<QMessageBox*>(box);
                        question->button(QMessageBox::Yes)->click();
                    });
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                ASSERT_NE(name, nullptr);
                name->setText(QString::fromStdString(c.Path.string()));
                QTest::keyClick(name, Qt::Key_Return);
            });
        // The key press is the window's once it is active again after the boxes of the case
        // before; it returns when the dialog and the boxes after it are closed.
        ASSERT_TRUE(WaitFor(
            [&] {
                if (!dialogShown && QApplication::activeWindow() == Window.get())
                    QTest::keyClick(Window.get(), Qt::Key_E, Qt::ControlModifier);
                else if (!dialogShown)
                    Window->activateWindow();
                return !said.empty();
            },
            10.0))
            << "the dialog came: " << dialogShown << ", asked to replace: " << askedToReplace;
        EXPECT_TRUE(askedToReplace);
        EXPECT_EQ(said, "cannot write " + c.Path.string() + ": " + c.Why);
    }
    EXPECT_EQ(entries(), before);
}

} // namespace
