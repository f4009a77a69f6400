#include "FileTarget.h"

#include "ReplaceFile.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

constexpr int MaxLinks = 40; // as the system's own path lookup

FileRefusal SystemRefusal(int code, std::optional<gid_t> sharedGroup = std::nullopt) {
    return {code, FileRefusal::Rule::None, std::generic_category().message(code), sharedGroup};
}

FileRefusal RuleRefusal(FileRefusal::Rule rule, std::string reason,
                        std::optional<gid_t> sharedGroup = std::nullopt) {
    return {0, rule, std::move(reason), sharedGroup};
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

// What stands under the name instead of a regular file, in the words of the refusal.
std::string KindOf(mode_t mode) {
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "no file";
}

} // namespace

FileTarget LocateFile(const std::string& path, LinkPolicy untrusted, std::string& tried) {
    auto [folder, name] = SplitPath(path);
    tried = path;
    FileTarget place;
    place.Folder = OpenFolder(AT_FDCWD, folder);
    place.Name = std::move(name);
    place.Path = tried;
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
                throw RuleRefusal(FileRefusal::Rule::UntrustedLink,
                                  "The file is a link in a folder that other users can write; "
                                  "such a link is not followed");
            place.Untrusted = true;
            return place;
        }
        const std::string target = ReadLink(place.Folder.Get(), place.Name);
        auto [targetFolder, targetName] = SplitPath(target);
        tried = JoinPath(SplitPath(tried).first, target);
        // A relative target is relative to the link's own folder.
        FileHandle next = OpenFolder(place.Folder.Get(), targetFolder);
        place = FileTarget();
        place.Folder = std::move(next);
        place.Name = std::move(targetName);
        place.Path = tried;
        place.Linked = true;
    }
}

FileTarget FindWriteTarget(const std::string& path, PlantedEntry planted, std::string& tried) {
    FileTarget target = LocateFile(path, LinkPolicy::Stop, tried);
    struct stat folder {};
    if (fstat(target.Folder.Get(), &folder) != 0)
        throw SystemRefusal(errno);
    // The bench's shared folder: setgid, so that new files get its group, and writable by it.
    if ((folder.st_mode & S_ISGID) != 0 && (folder.st_mode & S_IWGRP) != 0)
        target.SharedGroup = folder.st_gid;
    if (!target.Exists)
        return target;
    const mode_t mode = target.Status.st_mode;
    if (S_ISDIR(mode))
        throw RuleRefusal(FileRefusal::Rule::Folder, "A folder stands under the name",
                          target.SharedGroup);
    if (target.Untrusted) {
        if (planted == PlantedEntry::Refuse)
            throw RuleRefusal(FileRefusal::Rule::UntrustedLink,
                              "The file is a link in a folder that another user can write, who "
                              "could have put it there; such a link is neither followed nor "
                              "replaced",
                              target.SharedGroup);
        return target;
    }
    if (!S_ISREG(mode)) {
        // What a trusted link leads to in a folder nobody else can write (a device, say) was put
        // there by its owner and stays.
        const bool chosen = target.Linked && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
        if (planted == PlantedEntry::Refuse || chosen)
            throw RuleRefusal(FileRefusal::Rule::NotRegular,
                              "The file is not a regular file but " + KindOf(mode),
                              target.SharedGroup);
        return target;
    }
    // Root may write anything, so a file marked read-only is refused by its mode, not by open().
    if ((mode & 0222) == 0)
        throw RuleRefusal(FileRefusal::Rule::ReadOnly, "The file is read-only", target.SharedGroup);
    return target;
}

int ReplaceTarget(const FileTarget& target, std::string_view content) {
    return ReplaceTarget(target, [content](ContentSink& sink) {
        return sink.Write(content.data(), content.size()) ? 0 : errno;
    });
}

int ReplaceTarget(const FileTarget& target, const ContentWriter& write) {
    NewFile made;
    if (target.SharedGroup)
        made = {0664, target.SharedGroup};
    else if (target.Exists && S_ISREG(target.Status.st_mode))
        made.Mode = target.Status.st_mode & 0666;
    const ReplaceResult replaced = ReplaceFile(target.Folder.Get(), target.Name, write, made);
    if (replaced.Result == ReplaceResult::Outcome::Failed)
        throw SystemRefusal(replaced.Error, target.SharedGroup);
    // Whoever else may write the folder swapped the new file before it took the name.
    if (replaced.Result == ReplaceResult::Outcome::Swapped)
        throw RuleRefusal(FileRefusal::Rule::Replaced,
                          "Another program replaced the new file before it took the name; what "
                          "stands under the name now was left alone",
                          target.SharedGroup);
    return replaced.FolderSyncError;
}

std::string WriteUserFile(const std::string& path, std::string_view content) {
    return WriteUserFile(path, [content](ContentSink& sink) {
        return sink.Write(content.data(), content.size()) ? 0 : errno;
    });
}

std::string WriteUserFile(const std::string& path, const ContentWriter& write) {
    try {
        std::string tried;
        ReplaceTarget(FindWriteTarget(path, PlantedEntry::Refuse, tried), write);
        return {};
    } catch (const FileRefusal& refusal) {
        return "cannot write " + path + ": " + refusal.Reason;
    }
}

std::string UserFileProblem(const std::string& path) {
    try {
        std::string tried;
        FindWriteTarget(path, PlantedEntry::Refuse, tried);
        return {};
    } catch (const FileRefusal& refusal) {
        return refusal.Reason;
    }
}

} // namespace platform
