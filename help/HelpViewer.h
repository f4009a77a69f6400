#pragma once

#include <string>

namespace platform {

// Shows the operator's guide. The window asks for the contents of a help file and, only when that
// is accepted, sends a jump to a topic; at the end of the program a viewer that was used is asked
// to quit.
class HelpViewer {
public:
    virtual ~HelpViewer() = default;

    // Shows the help file at its contents; returns whether the request was accepted.
    virtual bool ShowContents(const std::string& helpFile) = 0;
    // Runs a viewer macro, such as JumpID("","topic"), on the help file that is open.
    virtual bool RunMacro(const std::string& helpFile, const std::string& macro) = 0;
    // Closes the viewer's window, if it has one.
    virtual void Quit() = 0;
};

// A viewer that shows nothing and accepts every request.
class NullHelpViewer : public HelpViewer {
public:
    bool ShowContents(const std::string&) override { return true; }
    bool RunMacro(const std::string&, const std::string&) override { return true; }
    void Quit() override {}
};

} // namespace platform
