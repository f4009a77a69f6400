#include "IniFile.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
#include <sys/random.h>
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
constexpr const char* TemporaryInfix = ".new-";
constexpr std::size_t TemporaryRandomLength = 12;
constexpr std::time_t StaleAfterSeconds = 60;

class FileHandle {
public:
    explicit FileHandle(int fd = -1) : Fd(fd) {}
    ~FileHandle() {
        if (Fd >= 0)
            close(Fd);
    }
    FileHandle(FileHandle&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        std::swap(Fd, other.Fd);
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int Get() const { return Fd; }
    // Closes now, so a failing close is seen (on some file systems it reports a lost write).
    bool Close() { return close(std::exchange(Fd, -1)) == 0; }

private:
    int Fd;
};

// A name in an open folder: the folder cannot be swapped underneath while the name is looked at.
struct Place {
    FileHandle Folder;
    std::string Name;
    struct stat Status {}; // what the name held when it was looked at, without following a link
    bool Exists = false;
    bool Untrusted = false; // a link that is not followed (Locate for a write only)
    bool Linked = false;    // reached through a trusted link
};

// "a/b/c" gives "a/b" and "c", "c" gives "." and "c", "/c" gives "/" and "c".
std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    if (cut == None)
        return {".", path};
    return {cut == 0 ? "/" : path.substr(0, cut), path.substr(cut + 1)};
}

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

bool IsLetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Names nobody can guess, so nobody can have a link or a FIFO waiting under one.
std::string RandomLettersAndDigits() {
    static constexpr char Alphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[TemporaryRandomLength];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw SystemRefusal(errno);
        got += static_cast<std::size_t>(n);
    }
    std::string text;
    for (const unsigned char byte : bytes)
        text += Alphabet[byte % (sizeof Alphabet - 1)];
    return text;
}

bool IsTemporaryOf(std::string_view entry, const std::string& name) {
    const std::string prefix = name + TemporaryInfix;
    if (entry.size() != prefix.size() + TemporaryRandomLength || !entry.starts_with(prefix))
        return false;
    for (const char c : entry.substr(prefix.size()))
        if (!IsLetterOrDigit(c))
            return false;
    return true;
}

// What a write killed before its rename left behind. A younger one may belong to a write that is
// still going on, in another program.
void RemoveStaleTemporaries(int folder, const std::string& name) {
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR* entries = fdopendir(listing);
    if (entries == nullptr) {
        close(listing);
        return;
    }
    const std::time_t staleBefore = std::time(nullptr) - StaleAfterSeconds;
    while (const dirent* entry = readdir(entries)) {
        struct stat status {};
        if (IsTemporaryOf(entry->d_name, name) &&
            fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_mtime < staleBefore)
            unlinkat(folder, entry->d_name, 0);
    }
    closedir(entries);
}

// What the new file is to be: its mode, and the group it must have.
struct NewFile {
    std::optional<mode_t> Mode; // nothing: 0666 less the umask, as for any new file
    std::optional<gid_t> Group;
};

// The new content under a temporary name, then renamed over the entry under the name: a reader sees
// the old file or the new one, never a mix, also when the program is killed half way.
void Replace(const Place& place, const std::string& content, const NewFile& made,
             const std::string& tried) {
    const int folder = place.Folder.Get();
    std::string temporary;
    FileHandle file;
    for (int attempt = 0; file.Get() < 0; ++attempt) {
        temporary = place.Name + TemporaryInfix + RandomLettersAndDigits();
        file = FileHandle(openat(folder, temporary.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file.Get() < 0 && (errno != EEXIST || attempt == 10))
            throw SystemRefusal(errno);
    }
    int error = 0;
    const auto fails = [&error](bool failed) {
        if (failed && error == 0)
            error = errno == 0 ? EIO : errno;
        return failed;
    };
    errno = 0;
    struct stat written {};
    // Held open until the name is checked, so that its inode cannot be freed and its number given
    // to an entry someone else makes meanwhile; the file itself is closed before the rename, so
    // that a failing close (on some file systems it reports a lost write) stops it.
    FileHandle held;
    // The group first: a change of owner or group may clear mode bits.
    if (!(fails((held = FileHandle(fcntl(file.Get(), F_DUPFD_CLOEXEC, 0))).Get() < 0) ||
          fails(fstat(file.Get(), &written) != 0) ||
          fails(made.Group && written.st_gid != *made.Group &&
                fchown(file.Get(), static_cast<uid_t>(-1), *made.Group) != 0) ||
          fails(made.Mode && fchmod(file.Get(), *made.Mode) != 0) ||
          fails(!WriteAll(file.Get(), content)) || fails(fsync(file.Get()) != 0))) {
        fails(!file.Close());
    }
    if (error == 0)
        fails(renameat(folder, temporary.c_str(), folder, place.Name.c_str()) != 0);
    if (error != 0) {
        unlinkat(folder, temporary.c_str(), 0);
        throw SystemRefusal(error);
    }
    // Whoever else may write the folder could have put another entry under the temporary name
    // before the rename, or under the name since.
    struct stat now {};
    if (fstatat(folder, place.Name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != written.st_dev || now.st_ino != written.st_ino)
        throw Replaced;
    // The rename itself is made durable only by syncing the folder that holds the name. The keys
    // are stored all the same; only a crash before the system writes the folder could lose them.
    if (fsync(folder) != 0 && errno != EINVAL)
        std::cerr << program_invocation_short_name << ": the settings are stored in " << tried
                  << ", but its folder could not be synced ("
                  << std::generic_category().message(errno)
                  << "); should the system stop before it writes them, they are lost\n";
    RemoveStaleTemporaries(folder, place.Name);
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
        Replace(place, output, made, tried);
    } catch (const Refusal& refusal) {
        throw IniWriteError(FilePath, refusal.Code, refusal.Reason, refusal.Rule, tried,
                            sharedGroup);
    }
}

} // namespace platform
