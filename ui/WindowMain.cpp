#include "WindowMain.h"

#include "ExecutablePath.h"
#include "Texts.h"
#include "Unit1.h"
#include "WindowLook.h"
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
               platform::HelpViewer& helpViewer, const QString& captionSuffix,
               TSettingsPlace settingsPlace) {
    TToolkitArguments toolkitArguments(argc, argv);
    QApplication application(toolkitArguments.Count, toolkitArguments.Values);
    UseWindowLookThroughout();
    std::string executablePath = platform::ExecutablePath();
    // Without /proc, Qt finds the program from its command name and the PATH. A relative path would
    // put the settings wherever the program was started from.
    if (executablePath.empty())
        executablePath = QCoreApplication::applicationFilePath().toLocal8Bit().toStdString();
    if (executablePath.empty() || executablePath.front() != '/') {
        QMessageBox::critical(
            nullptr, QString::fromLocal8Bit(toolkitArguments.Values[0]),
            QStringLiteral("Cannot find the program's own folder, which holds its "
                           "settings and guide."));
        return 1;
    }
    // Only the name: a display name would be appended to every window caption on X11.
    QApplication::setApplicationName(ApplicationTitle(executablePath));
    // Every window of the program, and its task-bar entry, shows the tester's icon.
    QApplication::setWindowIcon(QIcon(QPixmap(korvan12_xpm)));

    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>(backend, executablePath, helpViewer, captionSuffix,
                                        settingsPlace);
    } catch (const std::exception& error) {
        // The window could not be created (no timer): the program ends with the platform's word.
        QMessageBox::critical(nullptr, QApplication::applicationName(),
                              QString::fromStdString(WithFullStop(error.what())));
        return 1;
    }
    form->show();
    return QApplication::exec();
}
