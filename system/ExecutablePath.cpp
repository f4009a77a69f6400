/*
 * Finds the running program's file and cuts paths at their last slash.
 */
#include "ExecutablePath.h"

#include <filesystem>
#include <system_error>

namespace platform {

std::string ExecutablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::string FolderOf(const std::string& path) {
    const auto cut = path.rfind('/');
    // "/usr/bin/x" gives "/usr/bin/", and "/x" gives "/".
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

} // namespace platform
