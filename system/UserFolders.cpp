#include "UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string AbsoluteOrEmpty(const char* path) {
    return path != nullptr && path[0] == '/' ? std::string(path) : std::string();
}

} // namespace

std::string UserConfigFolder() {
    std::string folder = AbsoluteOrEmpty(std::getenv("XDG_CONFIG_HOME"));
    if (folder.empty()) {
        std::string home = AbsoluteOrEmpty(std::getenv("HOME"));
        if (home.empty()) {
            const passwd* account = getpwuid(geteuid());
            home = AbsoluteOrEmpty(account != nullptr ? account->pw_dir : nullptr);
        }
        if (home.empty())
            return {};
        folder = home + "/.config";
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

bool MakePrivateFolders(const std::string& path) {
    for (std::size_t cut = path.find('/', 1);; cut = path.find('/', cut + 1)) {
        const std::string folder = path.substr(0, cut);
        if (!folder.empty() && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (cut == std::string::npos)
            break;
    }
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

PathEntry EntryAt(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0)
        return {};
    return {true, S_ISDIR(status.st_mode), status.st_gid,
            status.st_uid == getuid() && getuid() != 0};
}

} // namespace platform
