#include "FileTarget.h"

#include "OtherUser.h"
#include "TestFiles.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::FileRefusal;
using platform::PlantedEntry;

namespace {

// Every entry under a folder as the test sees it: a file with its mode and content, a link with
// its target, anything else by its kind; so a check sees what a write made, changed or left.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const fs::path path = entry.path();
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0)
            continue;
        const std::string name = fs::relative(path, folder).string();
        const std::string mode = std::to_string(status.st_mode & 07777);
        if (S_ISREG(status.st_mode))
            entries[name] = "file " + mode + " " + ReadBytes(path);
        else if (S_ISLNK(status.st_mode))
            entries[name] = "link to " + fs::read_symlink(path).string();
        else if (S_ISDIR(status.st_mode))
            entries[name] = "folder " + mode;
        else if (S_ISFIFO(status.st_mode))
            entries[name] = "FIFO";
        else if (S_ISCHR(status.st_mode))
            entries[name] = "character device";
        else if (S_ISSOCK(status.st_mode))
            entries[name] = "socket";
        else
            entries[name] = "other";
    }
    return entries;
}

// The process's umask, read without changing it.
mode_t Umask() {
    const std::string status = ReadBytes("/proc/self/status");
    const std::size_t at = status.find("Umask:");
    return at == std::string::npos
               ? 022
               : static_cast<mode_t>(std::stoul(status.substr(at + 6), nullptr, 8));
}

class FileTargetTest : public ::testing::Test {
protected:
    // A socket bound under path; the descriptor stays open for the test.
    void BindSocket(const fs::path& path) {
        Socket = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(Socket, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.string().size(), sizeof address.sun_path);
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(bind(Socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    ~FileTargetTest() override {
        if (Socket >= 0)
            close(Socket);
    }

    TemporaryFolder Temporary;
    fs::path Folder = Temporary.Path;
    int Socket = -1;
};

struct TargetCase {
    const char* Name;
    // Makes what stands under the name (or nothing) and returns the path to write.
    std::function<std::string(const fs::path& folder)> Make;
    // What the write of a file the user named does: written (empty) or refused with these words.
    std::string UserRefusal;
    // The entry the content lands in when it is written, relative to the folder.
    std::string Lands;
    // The rule that refuses the settings file's write, which replaces what was planted.
    std::optional<FileRefusal::Rule> SettingsRule;
};

// The one set of rules, over every kind of entry that can stand under a name: a file the user
// named is written only into a regular file of theirs that is not read-only (or a new one), and
// through a link only where nobody else could have put it; everything else is refused and left as
// it was, with no temporary file left behind. The settings writer finds the same folder, read-only
// file and device behind a trusted link refused, and replaces what could have been planted.
TEST_F(FileTargetTest, WritesOnlyRegularFilesOfTheUsersOwn) {
    const std::string readOnly = "The file is read-only";
    const std::string notRegular = "The file is not a regular file but ";
    const std::string planted =
        "The file is a link in a folder that another user can write, who could have put it there; "
        "such a link is neither followed nor replaced";
    using Rule = FileRefusal::Rule;
    std::vector<TargetCase> cases = {
        {"nothing under the name",
         [](const fs::path& folder) { return (folder / "out.csv").string(); }, "", "out.csv",
         std::nullopt},
        {"a regular file of the user's own, its mode kept",
         [](const fs::path& folder) {
             WriteBytes(folder / "out.csv", "old");
             fs::permissions(folder / "out.csv", fs::perms(0640));
             return (folder / "out.csv").string();
         },
         "", "out.csv", std::nullopt},
        {"a read-only file",
         [](const fs::path& folder) {
             WriteBytes(folder / "out.csv", "old");
             fs::permissions(folder / "out.csv", fs::perms(0444));
             return (folder / "out.csv").string();
         },
         readOnly, "", Rule::ReadOnly},
        {"a FIFO",
         [](const fs::path& folder) {
             EXPECT_EQ(mkfifo((folder / "out.csv").c_str(), 0666), 0);
             return (folder / "out.csv").string();
         },
         notRegular + "a FIFO", "", std::nullopt},
        {"a socket",
         [this](const fs::path& folder) {
             BindSocket(folder / "out.csv");
             return (folder / "out.csv").string();
         },
         notRegular + "a socket", "", std::nullopt},
        {"a folder",
         [](const fs::path& folder) {
             fs::create_directory(folder / "out.csv");
             return (folder / "out.csv").string();
         },
         "A folder stands under the name", "", Rule::Folder},
        {"a link of the user's own to a file, followed and kept",
         [](const fs::path& folder) {
             fs::create_directory(folder / "real");
             WriteBytes(folder / "real" / "target.csv", "old");
             fs::create_symlink("real/target.csv", folder / "out.csv");
             return (folder / "out.csv").string();
         },
         "", "real/target.csv", std::nullopt},
        {"a link of the user's own to a read-only file",
         [](const fs::path& folder) {
             WriteBytes(folder / "target.csv", "old");
             fs::permissions(folder / "target.csv", fs::perms(0400));
             fs::create_symlink(folder / "target.csv", folder / "out.csv");
             return (folder / "out.csv").string();
         },
         readOnly, "", Rule::ReadOnly},
        {"a link of the user's own to a FIFO",
         [](const fs::path& folder) {
             EXPECT_EQ(mkfifo((folder / "pipe").c_str(), 0666), 0);
             fs::create_symlink("pipe", folder / "out.csv");
             return (folder / "out.csv").string();
         },
         notRegular + "a FIFO", "", Rule::NotRegular},
        {"a link in a folder its group can write",
         [](const fs::path& folder) {
             WriteBytes(folder / "victim.csv", "old");
             fs::create_directory(folder / "shared");
             chmod((folder / "shared").c_str(), 02775);
             fs::create_symlink(folder / "victim.csv", folder / "shared" / "out.csv");
             return (folder / "shared" / "out.csv").string();
         },
         planted, "", std::nullopt},
        {"a link in a folder anyone can write, sticky",
         [](const fs::path& folder) {
             WriteBytes(folder / "victim.csv", "old");
             fs::create_directory(folder / "public");
             chmod((folder / "public").c_str(), 01777);
             fs::create_symlink("../victim.csv", folder / "public" / "out.csv");
             return (folder / "public" / "out.csv").string();
         },
         planted, "", std::nullopt},
    };
    if (geteuid() == 0) {
        cases.push_back(
            {"a character device (made by root)",
             [](const fs::path& folder) {
                 // Major 0 is never given out: no driver stands behind it.
                 EXPECT_EQ(mknod((folder / "out.csv").c_str(), S_IFCHR | 0666, makedev(0, 0)), 0);
                 return (folder / "out.csv").string();
             },
             notRegular + "a character device", "", std::nullopt});
        cases.push_back({"a link of the user's own to /dev/null",
                         [](const fs::path& folder) {
                             fs::create_symlink("/dev/null", folder / "out.csv");
                             return (folder / "out.csv").string();
                         },
                         notRegular + "a character device", "", Rule::NotRegular});
    } else {
        std::cout << "NOTE: the device node rows need root; run the tests as root\n";
    }

    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const PlantedEntry policy : {PlantedEntry::Refuse, PlantedEntry::Replace}) {
            fs::remove_all(Folder);
            fs::create_directory(Folder);
            if (Socket >= 0)
                close(std::exchange(Socket, -1));
            const std::string path = c.Make(Folder);
            if (policy == PlantedEntry::Replace) {
                std::string tried;
                try {
                    platform::FindWriteTarget(path, policy, tried);
                    EXPECT_FALSE(c.SettingsRule) << "the settings' write is not refused";
                } catch (const FileRefusal& refusal) {
                    ASSERT_TRUE(c.SettingsRule) << refusal.Reason;
                    EXPECT_EQ(refusal.Refused, *c.SettingsRule) << refusal.Reason;
                }
                continue;
            }
            auto expected = Snapshot(Folder);
            EXPECT_EQ(platform::UserFileProblem(path), c.UserRefusal);
            const std::string error = platform::WriteUserFile(path, "new,content\n");
            if (c.UserRefusal.empty()) {
                EXPECT_EQ(error, "");
                // A new file is 0666 less the umask; a file replaced keeps its mode.
                const auto before = expected.find(c.Lands);
                const std::string kept =
                    before == expected.end()
                        ? "file " + std::to_string(0666 & ~Umask()) + " "
                        : before->second.substr(0, before->second.find(' ', 5) + 1);
                expected[c.Lands] = kept + "new,content\n";
            } else {
                EXPECT_EQ(error, "cannot write " + path + ": " + c.UserRefusal);
            }
            EXPECT_EQ(Snapshot(Folder), expected);
        }
    }
}

// A link in a folder of another user's is theirs, whoever may write the folder: it is neither
// followed nor replaced, and what it leads to is left as it was.
TEST_F(FileTargetTest, ALinkInAnotherUsersFolderIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "SKIPPED: needs a second user; run the tests as root, which makes a "
                        "throwaway account";
    const ThrowawayUser& other = ProgramsThrowawayUser();
    ASSERT_TRUE(other.Made()) << "useradd failed";
    chmod(Folder.c_str(), 0755);
    WriteBytes(Folder / "victim.csv", "old");
    const fs::path theirs = Folder / "theirs";
    fs::create_directory(theirs);
    ASSERT_EQ(chown(theirs.c_str(), other.Uid, other.Gid), 0);
    fs::create_symlink(Folder / "victim.csv", theirs / "out.csv");
    ASSERT_EQ(lchown((theirs / "out.csv").c_str(), other.Uid, other.Gid), 0);
    const auto before = Snapshot(Folder);

    const std::string path = (theirs / "out.csv").string();
    EXPECT_EQ(platform::WriteUserFile(path, "new"),
              "cannot write " + path +
                  ": The file is a link in a folder that another user can write, who could have "
                  "put it there; such a link is neither followed nor replaced");
    EXPECT_EQ(Snapshot(Folder), before);
}

} // namespace
