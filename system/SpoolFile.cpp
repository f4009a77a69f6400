#include "SpoolFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t BlockBytes = std::size_t{64} * 1024;

// An unnamed file in the folder, or -1 (errno).
int UnnamedIn(int folder) {
    return openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// The same in a folder named by a path: an unnamed file, or a named one removed at once where the
// file system has no unnamed ones.
int SpoolIn(const std::string& path) {
    const FileHandle folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0)
        return -1;
    const int unnamed = UnnamedIn(folder.Get());
    if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return unnamed;
    std::string pattern = path + "/korvan12-spool-XXXXXX";
    // mkostemp opens with O_EXCL and mode 0600.
    const int named = mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0)
        unlink(pattern.c_str());
    return named;
}

} // namespace

SpoolFile::SpoolFile(int folder) {
    int fd = UnnamedIn(folder);
    if (fd < 0) {
        const char* tmpdir = std::getenv("TMPDIR");
        fd = SpoolIn(tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp");
    }
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot make a temporary file");
    File = FileHandle(fd);
    Pending.reserve(BlockBytes);
}

bool SpoolFile::Flush() {
    const unsigned char* data = Pending.data();
    std::size_t left = Pending.size();
    while (left > 0) {
        const ssize_t put = pwrite(File.Get(), data, left, static_cast<off_t>(Written));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            return false;
        }
        data += put;
        left -= static_cast<std::size_t>(put);
        Written += static_cast<std::uint64_t>(put);
    }
    Pending.clear();
    return true;
}

bool SpoolFile::Append(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const std::size_t take = std::min(size, BlockBytes - Pending.size());
        Pending.insert(Pending.end(), bytes, bytes + take);
        bytes += take;
        size -= take;
        if (Pending.size() == BlockBytes && !Flush())
            return false;
    }
    return true;
}

long long SpoolFile::ReadAt(std::uint64_t offset, void* data, std::size_t size) {
    if (!Pending.empty() && !Flush())
        return -1;
    auto* bytes = static_cast<unsigned char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n =
            pread(File.Get(), bytes + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(got);
}

} // namespace platform
