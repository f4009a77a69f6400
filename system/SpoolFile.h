#pragma once

// A long run's data kept on disk while the run goes, so that what a program holds in memory does
// not grow with the run: a file without a name, gone with the last descriptor.

#include "FileHandle.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class SpoolFile {
public:
    // A new spool in the open folder given (the folder of the file the data is for, on the same
    // disk) or, where that folder cannot hold one, in TMPDIR (else /tmp). It is made without a
    // name (O_TMPFILE), or, where the file system has no such files, under a name nobody can guess
    // made with O_EXCL and removed at once: no link or other entry planted under a name is ever
    // opened. Mode 0600. Throws std::system_error where none can be made.
    explicit SpoolFile(int folder);

    // Appends bytes; they reach the file in blocks. False (errno says why) once the system refused.
    bool Append(const void* data, std::size_t size);
    // Reads up to size bytes at an offset of what was appended: how many, or -1 (errno).
    long long ReadAt(std::uint64_t offset, void* data, std::size_t size);
    std::uint64_t Size() const { return Written + Pending.size(); }

private:
    bool Flush();

    FileHandle File;
    std::vector<unsigned char> Pending;
    std::uint64_t Written = 0;
};

} // namespace platform
