#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

// The user's own configuration folder, by the desktop's convention: $XDG_CONFIG_HOME when it is an
// absolute path, else .config in the home folder ($HOME, or the account's when that is not an
// absolute path). No '/' at the end. Empty when no home folder can be found.
std::string UserConfigFolder();

// Makes the folder and any missing folder above it, each new one readable by its owner alone, as
// for the user's own configuration. True when the folder exists afterwards.
bool MakePrivateFolders(const std::string& path);

// What stands at a path, looked at without following a link at its end, for advice that depends on
// what a failed write left behind.
struct PathEntry {
    bool Exists = false;
    bool Folder = false;
    gid_t Group = 0;
    // Owned by the user running this process, who is not root: a folder of the user's own making
    // (their configuration, a private install), theirs to tidy. Root's entries are the system's.
    bool UsersOwn = false;
};
PathEntry EntryAt(const std::string& path);

} // namespace platform
