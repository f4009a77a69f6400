#pragma once

#include "HelpViewer.h"

#include <QPointer>
#include <QTextBrowser>

namespace platform {

// The operator's guide in a window of the program's own: the help file is an HTML document shown
// at its beginning. One window serves the whole run; a second request raises it again. A file that
// cannot be read is reported in a message of the viewer's that names it, and the request refused.
//
// Widgets are made on the first request, so the viewer may be created before the application.
class QtHelpViewer : public HelpViewer {
public:
    QtHelpViewer() = default;
    ~QtHelpViewer() override;

    QtHelpViewer(const QtHelpViewer&) = delete;
    QtHelpViewer& operator=(const QtHelpViewer&) = delete;

    bool ShowContents(const std::string& helpFile) override;
    // Understands JumpID("file","topic"): jumps to the anchor named by topic; the empty topic is
    // the contents, where the window already is.
    bool RunMacro(const std::string& helpFile, const std::string& macro) override;
    void Quit() override;

    // For tests: the window, while it exists.
    QTextBrowser* Window() const { return Browser.data(); }

private:
    QPointer<QTextBrowser> Browser;
};

} // namespace platform
