#include "IniFile.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

// The longest value a reader hands out; older tools reading the same file used a buffer this size.
constexpr std::size_t MaxValueLength = 2047;
constexpr std::size_t None = std::string::npos;

struct Line {
    std::string Text;   // without its line ending
    std::string Ending; // "\n" or "\r\n"; empty (or a lone "\r") on a last line that has none
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// ASCII only: names are plain words, and a locale must not change which key a file maps to.
bool SameName(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool IsEnclosedInQuotes(std::string_view value) {
    return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
           value.back() == value.front();
}

std::vector<Line> SplitLines(const std::string& content) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t newline = content.find('\n', start);
        const std::size_t end = newline == None ? content.size() : newline;
        Line line{content.substr(start, end - start), newline == None ? "" : "\n"};
        if (!line.Text.empty() && line.Text.back() == '\r') {
            line.Text.pop_back();
            line.Ending.insert(0, "\r");
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

struct Location {
    std::size_t Section = None;    // header of the first section with the name
    std::size_t Key = None;        // first line of that section holding the key
    std::size_t LastFilled = None; // last non-blank line of that section; a new key goes after it
};

// The one place that decides what a line means, so reading and writing always agree.
Location Find(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    section = Trim(section);
    key = Trim(key);
    Location found;
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view text = Trim(lines[i].Text);
        if (text.empty())
            continue;
        if (text.front() == '[') {
            if (inside)
                break; // later sections of the same name do not count
            const std::size_t close = text.find(']');
            inside = SameName(Trim(text.substr(1, close == None ? None : close - 1)), section);
            if (inside)
                found.Section = found.LastFilled = i;
            continue;
        }
        if (!inside)
            continue;
        found.LastFilled = i;
        const std::size_t equals = text.find('=');
        if (text.front() != ';' && equals != None && found.Key == None &&
            SameName(Trim(text.substr(0, equals)), key))
            found.Key = i;
    }
    return found;
}

std::string_view ValueOf(std::string_view keyLine) {
    std::string_view value = Trim(keyLine.substr(keyLine.find('=') + 1));
    if (IsEnclosedInQuotes(value))
        value = value.substr(1, value.size() - 2);
    return value.substr(0, MaxValueLength);
}

// Quotes keep what trimming or quote stripping would otherwise take off when the value is read.
std::string Encode(const std::string& value) {
    const bool needsQuotes = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                                                IsEnclosedInQuotes(value));
    return needsQuotes ? '"' + value + '"' : value;
}

bool HasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != None;
}

std::optional<std::string> ReadAll(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            close(fd);
            return got == 0 ? std::optional(std::move(content)) : std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t put = write(fd, data.data(), data.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// Follows a chain of links to the file they name, even one that does not exist yet, so the
// rename replaces that file and the links stay in place.
std::optional<std::string> ResolveLinks(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path target = path;
    std::error_code error;
    for (int hops = 0; fs::is_symlink(fs::symlink_status(target, error)); ++hops) {
        const fs::path link = fs::read_symlink(target, error);
        if (error || hops == 40)
            return std::nullopt;
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return target.string();
}

mode_t NewFileMode() {
    // The umask can only be read by setting it; it is put straight back.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool ReplaceAtomically(const std::string& target, const std::string& content, mode_t mode) {
    std::string temporary = target + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    bool done = fchmod(fd, mode) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
    done = close(fd) == 0 && done;
    done = done && std::rename(temporary.c_str(), target.c_str()) == 0;
    if (!done)
        unlink(temporary.c_str());
    return done;
}

} // namespace

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    const std::optional<std::string> content = ReadAll(FilePath);
    if (!content)
        return defaultValue;
    const std::vector<Line> lines = SplitLines(*content);
    const Location at = Find(lines, section, key);
    return at.Key == None ? defaultValue : std::string(ValueOf(lines[at.Key].Text));
}

void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
    const IniWriteError failure("Unable to write to " + FilePath);
    // A line break in any of them would split the entry and corrupt the file.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value))
        throw failure;
    const std::optional<std::string> target = ResolveLinks(FilePath);
    if (!target)
        throw failure;

    // Root may write anything, so a file marked read-only is refused by its mode, not by open().
    struct stat status {};
    const bool exists = stat(target->c_str(), &status) == 0;
    if (!exists && errno != ENOENT)
        throw failure;
    if (exists && (!S_ISREG(status.st_mode) || (status.st_mode & 0222) == 0))
        throw failure;
    const std::optional<std::string> content = exists ? ReadAll(*target) : std::string();
    if (!content)
        throw failure;

    std::vector<Line> lines = SplitLines(*content);
    const std::string eol = !lines.empty() && lines.front().Ending == "\r\n" ? "\r\n" : "\n";
    const Location at = Find(lines, section, key);
    if (at.Key != None) {
        Line& line = lines[at.Key];
        line.Text =
            std::string(Trim(line.Text.substr(0, line.Text.find('=')))) + '=' + Encode(value);
    } else {
        std::vector<Line> added;
        if (at.Section == None)
            added.push_back({'[' + section + ']', eol});
        added.push_back({key + '=' + Encode(value), eol});
        const std::size_t insertAt = at.Section == None ? lines.size() : at.LastFilled + 1;
        // The line before gets its end; a lone CR there is kept and completed, not replaced.
        if (insertAt > 0 && !lines[insertAt - 1].Ending.ends_with('\n'))
            lines[insertAt - 1].Ending += lines[insertAt - 1].Ending.empty() ? eol : "\n";
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), added.begin(),
                     added.end());
    }

    std::string output;
    for (const Line& line : lines)
        output += line.Text + line.Ending;
    if (!ReplaceAtomically(*target, output, exists ? status.st_mode & 07777 : NewFileMode()))
        throw failure;
}

} // namespace platform
