#include "ProgramEntry.h"

#include "ExecutablePath.h"
#include "Unit1.h"
#include "korvan12.xpm"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <exception>
#include <memory>

TToolkitArguments::TToolkitArguments(int argc, char** argv)
    : Values{argc > 0 && argv[0] != nullptr ? argv[0] : Fallback, nullptr} {}

int RunProgram(int& argc, char** argv, platform::PortBackend& backend,
               platform::HelpViewer& helpViewer, const QString& captionSuffix) {
    TToolkitArguments toolkitArguments(argc, argv);
    QApplication application(toolkitArguments.Count, toolkitArguments.Values);
    UseWindowLookThroughout();
    const std::string executablePath = platform::ExecutablePath();
    // Only the name: a display name would be appended to every window caption on X11.
    QApplication::setApplicationName(ApplicationTitle(executablePath));
    // Every window of the program, and its task-bar entry, shows the tester's icon.
    QApplication::setWindowIcon(QIcon(QPixmap(korvan12_xpm)));

    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>(backend, executablePath, helpViewer, captionSuffix);
    } catch (const std::exception& error) {
        // The window could not be created (no timer): the program ends with the platform's word.
        QMessageBox::critical(nullptr, QApplication::applicationName(),
                              QString::fromStdString(WithFullStop(error.what())));
        return 1;
    }
    form->show();
    return QApplication::exec();
}
