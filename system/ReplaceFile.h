#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace platform {

// What the new file is to be: its mode, and the group it must have.
struct NewFile {
    std::optional<mode_t> Mode; // nothing: 0666 less the umask, as for any new file
    std::optional<gid_t> Group;
};

struct ReplaceResult {
    enum class Outcome {
        Replaced, // the name holds the new content
        Failed,   // nothing changed under the name; Error says why
        Swapped,  // renamed, but the name holds another file now: someone swapped it; left alone
    };
    Outcome Result = Outcome::Failed;
    int Error = 0;
    // Replaced, but syncing the folder failed with this error: the rename is made, and only a crash
    // before the system writes the folder could lose it.
    int FolderSyncError = 0;
};

// Where a writer puts a new file's content in pieces, for content too large to hold at once: each
// Write goes at the position and moves it on; Seek moves it anywhere within what was written. False
// (errno says why) where the system refuses.
class ContentSink {
public:
    explicit ContentSink(int fd) : Fd(fd) {}
    bool Write(const void* data, std::size_t size);
    bool Seek(std::uint64_t position);
    std::uint64_t Position() const { return At; }
    std::uint64_t Size() const { return End; }

private:
    int Fd;
    std::uint64_t At = 0;
    std::uint64_t End = 0;
};
// Writes a new file's whole content into the sink: 0, or the error number that stopped it.
using ContentWriter = std::function<int(ContentSink& sink)>;

// The one way a file of ours is written: the new content goes to a temporary file beside the
// name ("<name>.new-" and twelve random letters and digits, made with O_EXCL and O_NOFOLLOW, so
// that nothing planted under it is ever opened), is synced, and is renamed over whatever stands
// under the name, never written through it; a reader sees the old file or the new one, never a
// mix, also when the program is killed half way. Once renamed, the name must hold the file written
// (same device and inode, looked up without following a link); then the folder is synced, and
// temporaries of the name left by a killed write are removed once they are a minute old. The mode
// is set with fchmod, never by changing the process's umask, which other threads share. A mode
// with set-id, sticky or execute bits is the caller's mistake: only 0666 of it is kept.
ReplaceResult ReplaceFile(int folder, const std::string& name, std::string_view content,
                          const NewFile& made);
// The same with the content written by a writer into the temporary file, piece by piece.
ReplaceResult ReplaceFile(int folder, const std::string& name, const ContentWriter& write,
                          const NewFile& made);
// "a/b/c" gives "a/b" and "c", "c" gives "." and "c", "/c" gives "/" and "c".
std::pair<std::string, std::string> SplitPath(const std::string& path);

// The same for a path: the folder is the one that holds it ("." for a bare name).
ReplaceResult ReplaceFile(const std::string& path, std::string_view content, const NewFile& made);

} // namespace platform
