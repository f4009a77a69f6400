#pragma once

#include <unistd.h>
#include <utility>

namespace platform {

// An open file descriptor, closed when the handle goes.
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

} // namespace platform
