#pragma once

#include <string>

namespace platform {

// The full path of the running program's executable file, resolved through /proc/self/exe.
// Empty when the system cannot tell it.
std::string ExecutablePath();

// The folder part of a path: everything up to and including its last '/'. Empty when there is none.
std::string FolderOf(const std::string& path);

} // namespace platform
