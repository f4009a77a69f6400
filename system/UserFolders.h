#pragma once

#include <string>

namespace platform {

// The user's own configuration folder, by the desktop's convention: $XDG_CONFIG_HOME when it is an
// absolute path, else .config in the home folder ($HOME, or the account's when that is not an
// absolute path). No '/' at the end. Empty when no home folder can be found.
std::string UserConfigFolder();

// Makes the folder and any missing folder above it, each new one readable by its owner alone, as
// for the user's own configuration. True when the folder exists afterwards.
bool MakePrivateFolders(const std::string& path);

} // namespace platform
