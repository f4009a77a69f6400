#include "QtHelpViewer.h"
#include "WindowFixture.h"

#include <QScrollBar>
#include <QTextBrowser>

namespace {

class HelpViewerTest : public testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = Folder.Path + "/" + name;
        WriteBytes(path, content);
        return path;
    }

    TemporaryFolder Folder;
    platform::QtHelpViewer Viewer;
};

TEST_F(HelpViewerTest, ShowsTheGuideAtItsContentsInOneWindow) {
    std::string body = "<html><head><title>Guide</title></head><body><h1>Contents</h1>";
    for (int i = 0; i < 200; ++i)
        body += "<p>line " + std::to_string(i) + "</p>";
    body += "<h2><a name=\"end\"></a>End</h2></body></html>";
    const std::string path = Write("korvan10.hlp", body);

    ASSERT_TRUE(Viewer.ShowContents(path));
    QTextBrowser* window = Viewer.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Guide");
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose)) << "an open guide would keep the "
                                                               "program running after its window";
    EXPECT_TRUE(window->toPlainText().startsWith("Contents"));
    // The contents topic is the empty one: the window stays at the beginning.
    EXPECT_TRUE(Viewer.RunMacro(path, JumpIdMacro("")));
    EXPECT_EQ(window->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(Viewer.RunMacro(path, JumpIdMacro("end")));
    EXPECT_GT(window->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(Viewer.RunMacro(path, "Quit()"));

    // A second request raises the same window, back at its beginning.
    ASSERT_TRUE(Viewer.ShowContents(path));
    EXPECT_EQ(Viewer.Window(), window);
    EXPECT_EQ(window->verticalScrollBar()->value(), 0);

    Viewer.Quit();
    EXPECT_EQ(Viewer.Window(), nullptr);
    Viewer.Quit(); // harmless when nothing is open
}

TEST_F(HelpViewerTest, MissingFileIsReportedByNameAndTheRequestRefused) {
    const std::string path = Folder.Path + "/korvan10.hlp";
    WhenMessageBoxOpens message([&](QMessageBox& box) {
        EXPECT_TRUE(box.text().contains(QString::fromStdString(path))) << box.text().toStdString();
        EXPECT_EQ(box.icon(), QMessageBox::Warning);
        box.accept();
    });
    EXPECT_FALSE(Viewer.ShowContents(path));
    EXPECT_TRUE(message.Opened);
    EXPECT_EQ(Viewer.Window(), nullptr);
    EXPECT_FALSE(Viewer.RunMacro(path, JumpIdMacro("")));
}

TEST_F(HelpViewerTest, TheShippedGuideOpens) {
    const std::string guide = KORVAN_GUIDE_PATH;
    ASSERT_TRUE(Viewer.ShowContents(guide));
    EXPECT_TRUE(Viewer.Window()->toPlainText().startsWith("KORVAN-12 tester"));
    for (const char* text :
         {"overrange", "korvan12.ini", "group lp", "korvan12-sim", "Find module"})
        EXPECT_TRUE(Viewer.Window()->toPlainText().contains(text)) << text;
}

} // namespace
