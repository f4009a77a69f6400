#include "IniFile.h"

#include "FileTarget.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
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

// Quotes keep what trimming, quote stripping or the line end would otherwise take off when the
// value is read: a CR at the end of a line belongs to its line end.
std::string Encode(const std::string& value) {
    const bool needsQuotes = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                                                value.back() == '\r' || IsEnclosedInQuotes(value));
    return needsQuotes ? '"' + value + '"' : value;
}

// Why a file was not read or written: the system's error number and text, or 0 and the words of
// the rule that refused it. Reading turns it into the default, writing into IniWriteError.
struct Refusal {
    int Code;
    std::string Reason;
    IniWriteError::Refusal Rule = IniWriteError::Refusal::None;
    // An entry that is no settings file anyone may rely on (an untrusted link, a FIFO, a device, an
    // oversized file): it reads as a missing file, and a write replaces it.
    bool Replaceable = false;
};

Refusal SystemRefusal(int code) {
    return {code, std::generic_category().message(code)};
}

const Refusal LinkRefused{
    0, "The file is a link in a folder that other users can write; such a link is not followed",
    IniWriteError::Refusal::None, true};
const Refusal NotRegular{0, "The file is not a regular file", IniWriteError::Refusal::None, true};
const Refusal TooLarge{0, "The file is larger than any settings file (1 MiB)",
                       IniWriteError::Refusal::None, true};
const char* const LineBreak = "A value holds a line break, which the file cannot store";

// The settings file's own words for what the rules of every writer refuse.
Refusal FromFileRule(const FileRefusal& refusal) {
    switch (refusal.Refused) {
    case FileRefusal::Rule::ReadOnly:
        return {0, refusal.Reason, IniWriteError::Refusal::ReadOnly};
    case FileRefusal::Rule::Folder:
        return {0, "A folder stands under the settings file's name",
                IniWriteError::Refusal::FolderUnderName};
    case FileRefusal::Rule::Replaced:
        return {0,
                "Another program replaced the new file before it took the settings file's name; "
                "what stands under the name now was left alone",
                IniWriteError::Refusal::Replaced};
    case FileRefusal::Rule::UntrustedLink:
    case FileRefusal::Rule::NotRegular:
    case FileRefusal::Rule::None:
        break;
    }
    return {refusal.Code, refusal.Reason};
}

// The file's content, or nothing when there is no file. Anything but a regular file of a sane size
// is refused before it is opened, and again after, should it have been swapped in between.
std::optional<std::string> ReadContent(const FileTarget& place) {
    if (!place.Exists)
        return std::nullopt;
    const auto check = [](const struct stat& status) {
        if (!S_ISREG(status.st_mode))
            throw NotRegular;
        if (static_cast<std::size_t>(status.st_size) > IniFile::MaxFileSize)
            throw TooLarge;
    };
    check(place.Status);
    const FileHandle file(openat(place.Folder.Get(), place.Name.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw errno == ELOOP ? LinkRefused : SystemRefusal(errno);
    }
    struct stat status {};
    if (fstat(file.Get(), &status) != 0)
        throw SystemRefusal(errno);
    check(status);

    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw SystemRefusal(errno);
        if (got == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > IniFile::MaxFileSize) // it grew while being read
            throw TooLarge;
    }
}

bool HasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != None;
}

} // namespace

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    std::optional<std::string> content;
    try {
        std::string tried;
        content = ReadContent(LocateFile(FilePath, LinkPolicy::Refuse, tried));
    } catch (const Refusal&) {
        return defaultValue;
    } catch (const FileRefusal&) {
        return defaultValue;
    }
    if (!content)
        return defaultValue;
    const std::vector<Line> lines = SplitLines(*content);
    const Location at = Find(lines, section, key);
    return at.Key == None ? defaultValue : std::string(ValueOf(lines[at.Key].Text));
}

void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
    WriteStrings(section, {{key, value}});
}

namespace {

void SetKey(std::vector<Line>& lines, const std::string& section, const std::string& key,
            const std::string& value) {
    const std::string eol = !lines.empty() && lines.front().Ending == "\r\n" ? "\r\n" : "\n";
    const Location at = Find(lines, section, key);
    if (at.Key != None) {
        Line& line = lines[at.Key];
        line.Text =
            std::string(Trim(line.Text.substr(0, line.Text.find('=')))) + '=' + Encode(value);
        return;
    }
    std::vector<Line> added;
    if (at.Section == None)
        added.push_back({'[' + section + ']', eol});
    added.push_back({key + '=' + Encode(value), eol});
    const std::size_t insertAt = at.Section == None ? lines.size() : at.LastFilled + 1;
    // The line before gets its end; a lone CR there is kept and completed, not replaced.
    if (insertAt > 0 && !lines[insertAt - 1].Ending.ends_with('\n'))
        lines[insertAt - 1].Ending += lines[insertAt - 1].Ending.empty() ? eol : "\n";
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), added.begin(), added.end());
}

} // namespace

void IniFile::WriteStrings(const std::string& section,
                           const std::vector<std::pair<std::string, std::string>>& entries) {
    // A line feed in any of them would split the entry and corrupt the file; a CR at the end of a
    // name would be taken for part of the line end.
    bool storable = !HasLineBreak(section);
    for (const auto& [key, value] : entries)
        storable = storable && !HasLineBreak(key) && value.find('\n') == None;
    if (!storable)
        throw IniWriteError(FilePath, 0, LineBreak, IniWriteError::Refusal::LineBreak);

    std::string tried = FilePath;
    std::optional<gid_t> sharedGroup;
    try {
        const FileTarget place = FindWriteTarget(FilePath, PlantedEntry::Replace, tried);
        sharedGroup = place.SharedGroup;
        std::optional<std::string> content;
        if (!place.Untrusted) {
            try {
                content = ReadContent(place);
            } catch (const Refusal& refusal) {
                // An entry that could have been planted, under the name itself or in a folder that
                // others can write, is replaced by the rename, never opened or written through.
                // What a trusted link leads to elsewhere is its owner's choice and stays.
                struct stat folder {};
                if (!refusal.Replaceable || fstat(place.Folder.Get(), &folder) != 0 ||
                    (place.Linked && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0))
                    throw;
            }
        }

        std::vector<Line> lines = SplitLines(content.value_or(std::string()));
        for (const auto& [key, value] : entries)
            SetKey(lines, section, key, value);
        std::string output;
        for (const Line& line : lines)
            output += line.Text + line.Ending;
        // The keys are stored all the same when only the folder's sync fails; only a crash before
        // the system writes the folder could lose them.
        if (const int syncError = ReplaceTarget(place, output); syncError != 0)
            std::cerr << program_invocation_short_name << ": the settings are stored in " << tried
                      << ", but its folder could not be synced ("
                      << std::generic_category().message(syncError)
                      << "); should the system stop before it writes them, they are lost\n";
    } catch (const FileRefusal& refusal) {
        const Refusal words = FromFileRule(refusal);
        throw IniWriteError(FilePath, words.Code, words.Reason, words.Rule, tried,
                            sharedGroup ? sharedGroup : refusal.SharedGroup);
    } catch (const Refusal& refusal) {
        throw IniWriteError(FilePath, refusal.Code, refusal.Reason, refusal.Rule, tried,
                            sharedGroup);
    }
}

} // namespace platform
