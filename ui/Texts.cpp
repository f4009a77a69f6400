/*
 * Converts between byte strings and Qt strings and builds display texts and a help macro, each
 * function working from its arguments alone.
 */
#include "Texts.h"

#include "ExecutablePath.h"

namespace {

constexpr std::size_t MacroLimit = 255;

} // namespace

QString FromBytes(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToBytes(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

QString ApplicationTitle(const std::string& executablePath) {
    std::string name = executablePath.substr(platform::FolderOf(executablePath).size());
    // Only the last extension goes: "TESTER.V2.EXE" becomes "Tester.v2".
    const auto dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    const QString title = QString::fromStdString(name);
    return title.left(1) + title.mid(1).toLower();
}

std::string WithFullStop(std::string message) {
    // Without the cast, a signed char would make bytes from 0x80 up negative, so they would sort
    // before the full stop.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message;
}

std::string JumpIdMacro(const std::string& topic) {
    std::string macro = "JumpID(\"\",\"" + topic + "\")";
    // The fixed part takes 13 characters, so a topic of up to 242 fits whole.
    if (macro.size() > MacroLimit)
        macro.resize(MacroLimit);
    return macro;
}
