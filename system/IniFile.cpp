#include "IniFile.h"

#include "FileHandle.h"
#include "ReplaceFile.h"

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
const Refusal ReadOnly{0, "The file is read-only", IniWriteError::Refusal::ReadOnly};
const Refusal FolderUnderName{0, "A folder stands under the settings file's name",
                              IniWriteError::Refusal::FolderUnderName};
const Refusal Replaced{0,
                       "Another program replaced the new file before it took the settings "
                       "file's name; what stands under the name now was left alone",
                       IniWriteError::Refusal::Replaced};
const char* const LineBreak = "A value holds a line break, which the file cannot store";

constexpr int MaxLinks = 40; // as the system's own path lookup

// A name in an open folder: the folder cannot be swapped underneath while the name is looked at.
struct Place {
    FileHandle Folder;
    std::string Name;
    struct stat Status {}; // what the name held when it was looked at, without following a link
    bool Exists = false;
    bool Untrusted = false; // a link that is not followed (Locate for a write only)
    bool Linked = false;    // reached through a trusted link
};

FileHandle OpenFolder(int at, const std::string& folder) {
    FileHandle handle(openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (handle.Get() < 0)
        throw SystemRefusal(errno);
    return handle;
}

// Only such a folder's links can be trusted: nobody but its owner could have put them there, and
// the owner is root or the user who runs the program.
bool OnlyOwnerWrites(int folder) {
    struct stat status {};
    return fstat(folder, &status) == 0 && (status.st_uid == 0 || status.st_uid == geteuid()) &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string ReadLink(int folder, const std::string& name) {
    char target[PATH_MAX];
    const ssize_t length = readlinkat(folder, name.c_str(), target, sizeof target);
    if (length < 0)
        throw SystemRefusal(errno);
    if (static_cast<std::size_t>(length) == sizeof target)
        throw SystemRefusal(ENAMETOOLONG);
    return {target, static_cast<std::size_t>(length)};
}

// The path of name in folder, for messages: a relative link's target joined to the link's folder.
std::string JoinPath(const std::string& folder, const std::string& name) {
    std::string joined = (std::filesystem::path(folder) / name).lexically_normal().string();
    if (joined.size() > 1 && joined.back() == '/')
        joined.pop_back();
    return joined;
}

enum class LinkPolicy {
    Refuse, // a read: the file reads as missing
    Stop,   // a write: the link itself is the entry to replace
};

// Follows the trusted links from path to the name that holds (or will hold) the file itself. tried
// follows along: the path of the name reached so far.
Place Locate(const std::string& path, LinkPolicy untrusted, std::string& tried) {
    auto [folder, name] = SplitPath(path);
    tried = path;
    Place place{OpenFolder(AT_FDCWD, folder), std::move(name)};
    for (int hops = 0;; ++hops) {
        if (fstatat(place.Folder.Get(), place.Name.c_str(), &place.Status, AT_SYMLINK_NOFOLLOW) !=
            0) {
            if (errno != ENOENT)
                throw SystemRefusal(errno);
            return place;
        }
        place.Exists = true;
        if (!S_ISLNK(place.Status.st_mode))
            return place;
        if (hops == MaxLinks)
            throw SystemRefusal(ELOOP);
        if (!OnlyOwnerWrites(place.Folder.Get())) {
            if (untrusted == LinkPolicy::Refuse)
                throw LinkRefused;
            place.Untrusted = true;
            return place;
        }
        const std::string target = ReadLink(place.Folder.Get(), place.Name);
        auto [targetFolder, targetName] = SplitPath(target);
        tried = JoinPath(SplitPath(tried).first, target);
        // A relative target is relative to the link's own folder.
        FileHandle next = OpenFolder(place.Folder.Get(), targetFolder);
        place = Place{std::move(next), std::move(targetName)};
        place.Linked = true;
    }
}

// The file's content, or nothing when there is no file. Anything but a regular file of a sane size
// is refused before it is opened, and again after, should it have been swapped in between.
std::optional<std::string> ReadContent(const Place& place) {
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
        content = ReadContent(Locate(FilePath, LinkPolicy::Refuse, tried));
    } catch (const Refusal&) {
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
        const Place place = Locate(FilePath, LinkPolicy::Stop, tried);
        // The bench's shared folder: setgid, so that new files get its group, and writable by it.
        struct stat folder {};
        if (fstat(place.Folder.Get(), &folder) != 0)
            throw SystemRefusal(errno);
        if ((folder.st_mode & S_ISGID) != 0 && (folder.st_mode & S_IWGRP) != 0)
            sharedGroup = folder.st_gid;
        if (place.Exists && S_ISDIR(place.Status.st_mode))
            throw FolderUnderName;

        std::optional<std::string> content;
        if (!place.Untrusted) {
            try {
                content = ReadContent(place);
            } catch (const Refusal& refusal) {
                // An entry that could have been planted, under the name itself or in a folder that
                // others can write, is replaced by the rename, never opened or written through.
                // What a trusted link leads to elsewhere (a device, say) is its owner's choice and
                // stays.
                if (!refusal.Replaceable ||
                    (place.Linked && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0))
                    throw;
            }
        }
        // Root may write anything, so a file marked read-only is refused by its mode, not by
        // open().
        if (content && (place.Status.st_mode & 0222) == 0)
            throw ReadOnly;

        std::vector<Line> lines = SplitLines(content.value_or(std::string()));
        for (const auto& [key, value] : entries)
            SetKey(lines, section, key, value);
        std::string output;
        for (const Line& line : lines)
            output += line.Text + line.Ending;
        // Never a set-id, sticky or execute bit, whatever the old file had: in a shared folder the
        // file would otherwise run with its writer's rights for whoever starts it.
        NewFile made;
        if (sharedGroup)
            made = {0664, sharedGroup};
        else if (content)
            made.Mode = place.Status.st_mode & 0666;
        const ReplaceResult replaced = ReplaceFile(place.Folder.Get(), place.Name, output, made);
        if (replaced.Result == ReplaceResult::Outcome::Failed)
            throw SystemRefusal(replaced.Error);
        // Whoever else may write the folder swapped the new file before it took the name.
        if (replaced.Result == ReplaceResult::Outcome::Swapped)
            throw Replaced;
        // The keys are stored all the same; only a crash before the system writes the folder could
        // lose them.
        if (replaced.FolderSyncError != 0)
            std::cerr << program_invocation_short_name << ": the settings are stored in " << tried
                      << ", but its folder could not be synced ("
                      << std::generic_category().message(replaced.FolderSyncError)
                      << "); should the system stop before it writes them, they are lost\n";
    } catch (const Refusal& refusal) {
        throw IniWriteError(FilePath, refusal.Code, refusal.Reason, refusal.Rule, tried,
                            sharedGroup);
    }
}

} // namespace platform
