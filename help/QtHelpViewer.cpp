#include "QtHelpViewer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QUrl>

namespace platform {

QtHelpViewer::~QtHelpViewer() {
    QtHelpViewer::Quit();
}

bool QtHelpViewer::ShowContents(const std::string& helpFile) {
    const QString path = QString::fromLocal8Bit(helpFile.c_str());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QMessageBox::warning(nullptr, QStringLiteral("Help"),
                             QStringLiteral("Cannot open the help file %1: %2")
                                 .arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    if (!Browser) {
        Browser = new QTextBrowser;
        Browser->setObjectName(QStringLiteral("HelpViewer"));
        Browser->setAttribute(Qt::WA_DeleteOnClose);
        // The program ends when its main window closes, whether or not the guide is still open.
        Browser->setAttribute(Qt::WA_QuitOnClose, false);
        Browser->setOpenExternalLinks(true);
        Browser->resize(640, 560);
    }
    // The file's own folder resolves its links and pictures.
    Browser->setSearchPaths({QFileInfo(path).absolutePath()});
    Browser->setHtml(QString::fromUtf8(file.readAll()));
    Browser->setWindowTitle(Browser->documentTitle().isEmpty() ? QStringLiteral("Help")
                                                               : Browser->documentTitle());
    Browser->moveCursor(QTextCursor::Start);
    Browser->ensureCursorVisible();
    Browser->show();
    Browser->raise();
    Browser->activateWindow();
    return true;
}

bool QtHelpViewer::RunMacro(const std::string&, const std::string& macro) {
    if (!Browser)
        return false;
    static const QRegularExpression jump(
        QStringLiteral(R"re(^\s*JumpID\("[^"]*","([^"]*)"\)\s*$)re"));
    const QRegularExpressionMatch match = jump.match(QString::fromLocal8Bit(macro.c_str()));
    if (!match.hasMatch())
        return false;
    const QString topic = match.captured(1);
    if (!topic.isEmpty())
        Browser->scrollToAnchor(topic);
    return true;
}

void QtHelpViewer::Quit() {
    // Deleted at once rather than closed: at the end of the program no event loop is left to carry
    // out a deferred delete.
    delete Browser.data();
}

} // namespace platform
