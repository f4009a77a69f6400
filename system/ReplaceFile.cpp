#include "ReplaceFile.h"

#include "FileHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* TemporaryInfix = ".new-";
constexpr std::size_t TemporaryRandomLength = 12;
constexpr std::time_t StaleAfterSeconds = 60;

// The writer's content into the file; false with errno set when it stopped.
bool WriteContent(int fd, const ContentWriter& write) {
    ContentSink sink(fd);
    const int error = write(sink);
    if (error != 0) {
        errno = error;
        return false;
    }
    return true;
}

bool IsLetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Names nobody can guess, so nobody can have a link or a FIFO waiting under one. Nothing when the
// system gives no random bytes (errno says why).
std::optional<std::string> RandomLettersAndDigits() {
    static constexpr char Alphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[TemporaryRandomLength];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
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

} // namespace

bool ContentSink::Write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = pwrite(Fd, bytes, size, static_cast<off_t>(At));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            return false;
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
        At += static_cast<std::uint64_t>(put);
        End = std::max(End, At);
    }
    return true;
}

bool ContentSink::Seek(std::uint64_t position) {
    if (position > End) {
        errno = EINVAL;
        return false;
    }
    At = position;
    return true;
}

std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    if (cut == std::string::npos)
        return {".", path};
    return {cut == 0 ? "/" : path.substr(0, cut), path.substr(cut + 1)};
}

ReplaceResult ReplaceFile(int folder, const std::string& name, std::string_view content,
                          const NewFile& made) {
    return ReplaceFile(
        folder, name,
        [content](ContentSink& sink) {
            return sink.Write(content.data(), content.size()) ? 0 : errno;
        },
        made);
}

ReplaceResult ReplaceFile(int folder, const std::string& name, const ContentWriter& write,
                          const NewFile& made) {
    ReplaceResult result;
    std::string temporary;
    FileHandle file;
    for (int attempt = 0; file.Get() < 0; ++attempt) {
        const std::optional<std::string> random = RandomLettersAndDigits();
        if (!random) {
            result.Error = errno;
            return result;
        }
        temporary = name + TemporaryInfix + *random;
        file = FileHandle(openat(folder, temporary.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file.Get() < 0 && (errno != EEXIST || attempt == 10)) {
            result.Error = errno;
            return result;
        }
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
          fails(made.Mode && fchmod(file.Get(), *made.Mode & 0666) != 0) ||
          fails(!WriteContent(file.Get(), write)) || fails(fsync(file.Get()) != 0))) {
        fails(!file.Close());
    }
    if (error == 0)
        fails(renameat(folder, temporary.c_str(), folder, name.c_str()) != 0);
    if (error != 0) {
        unlinkat(folder, temporary.c_str(), 0);
        result.Error = error;
        return result;
    }
    // Whoever else may write the folder could have put another entry under the temporary name
    // before the rename, or under the name since.
    struct stat now {};
    if (fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != written.st_dev || now.st_ino != written.st_ino) {
        result.Result = ReplaceResult::Outcome::Swapped;
        return result;
    }
    result.Result = ReplaceResult::Outcome::Replaced;
    // The rename itself is made durable only by syncing the folder that holds the name.
    if (fsync(folder) != 0 && errno != EINVAL)
        result.FolderSyncError = errno;
    RemoveStaleTemporaries(folder, name);
    return result;
}

ReplaceResult ReplaceFile(const std::string& path, std::string_view content, const NewFile& made) {
    const auto [folderPath, name] = SplitPath(path);
    const FileHandle folder(
        open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (folder.Get() < 0) {
        ReplaceResult result;
        result.Error = errno;
        return result;
    }
    return ReplaceFile(folder.Get(), name, content, made);
}

} // namespace platform
