#include "IniFile.h"

#include "OtherUser.h"
#include "TestFiles.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::IniFile;
using platform::IniWriteError;

namespace {

// Faults and races at the system calls the writer makes, set by a test and cleared after it.
std::function<void(int folder, const char* from)> BeforeRename;
bool FolderSyncFails = false;

} // namespace

// The test program's own renameat and fsync stand in for the C library's (the writer is linked in
// statically), so a test can act between the writer's steps as another user of the folder would,
// or make the folder's sync fail. Without a fault set they are the system calls.
extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
    if (BeforeRename)
        BeforeRename(fromFolder, from);
    return static_cast<int>(syscall(SYS_renameat2, fromFolder, from, toFolder, to, 0));
}

extern "C" int fsync(int fd) {
    struct stat status {};
    if (FolderSyncFails && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

class IniFileTest : public ::testing::Test {
protected:
    static void Put(const fs::path& path, const std::string& content) { WriteBytes(path, content); }
    static std::string Get(const fs::path& path) { return ReadBytes(path); }
    static std::set<std::string> Entries(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }
    static unsigned Mode(const fs::path& path) {
        struct stat status {};
        EXPECT_EQ(stat(path.c_str(), &status), 0);
        return status.st_mode & 07777;
    }

    static gid_t Group(const fs::path& path) {
        struct stat status {};
        EXPECT_EQ(lstat(path.c_str(), &status), 0);
        return status.st_gid;
    }
    // A folder as the package makes the bench's: setgid and writable by its group (lp where the
    // tests may give it that group).
    static void MakeShared(const fs::path& folder) {
        fs::create_directories(folder);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(folder.c_str(), 0, PrinterGroup()), 0);
        }
        ASSERT_EQ(chmod(folder.c_str(), 02775), 0);
    }

    void TearDown() override {
        BeforeRename = nullptr;
        FolderSyncFails = false;
    }

    TemporaryFolder Temporary;
    fs::path Folder = Temporary.Path;
    std::string Path = (Folder / "korvan12.ini").string();
};

struct ReadCase {
    const char* Name;
    std::string Content;
    std::string Section;
    std::string Key;
    std::string Expected;
};

TEST_F(IniFileTest, ReadsValuesByTheFileRules) {
    const std::string dflt = "default";
    const std::string longValue(3000, 'x');
    // Quotes come off before the cut, so a quoted 2047-byte value is read whole.
    const std::string quotedFull = std::string(2046, 'a') + 'b';
    const ReadCase cases[] = {
        {"plain", "[Setup]\nPort=888\n", "Setup", "Port", "888"},
        {"case-insensitive names", "[sETUP]\nport=888\n", "Setup", "PORT", "888"},
        {"blanks and tabs trimmed", " \t[ Setup\t] \n \tPort \t= \t8 8\t \n", "Setup", "Port",
         "8 8"},
        {"text after header bracket", "[Setup] ; main\nPort=1\n", "Setup", "Port", "1"},
        {"empty value is not default", "[Setup]\nPort=\n", "Setup", "Port", ""},
        {"equals sign inside value", "[Setup]\nPort=a=b\n", "Setup", "Port", "a=b"},
        {"double quotes stripped", "[Setup]\nPort= \" 8 \" \n", "Setup", "Port", " 8 "},
        {"single quotes stripped", "[Setup]\nPort=' 8 '\n", "Setup", "Port", " 8 "},
        {"only one pair stripped", "[Setup]\nPort=\"\"8\"\"\n", "Setup", "Port", "\"8\""},
        {"mismatched quotes kept", "[Setup]\nPort=\"8'\n", "Setup", "Port", "\"8'"},
        {"lone quote kept", "[Setup]\nPort=\"\n", "Setup", "Port", "\""},
        {"quote inside kept", "[Setup]\nPort=\"8\" x\n", "Setup", "Port", "\"8\" x"},
        {"long value cut", "[Setup]\nPort=" + longValue + "\n", "Setup", "Port",
         longValue.substr(0, 2047)},
        {"quotes stripped before cut", "[Setup]\nPort=\"" + quotedFull + "\"\n", "Setup", "Port",
         quotedFull},
        {"CR LF endings", "[Setup]\r\nPort=888\r\nAddress=1\r\n", "Setup", "Port", "888"},
        {"CR LF on last line", "[Setup]\r\nPort=888\r", "Setup", "Port", "888"},
        {"no final newline", "[Setup]\nPort=888", "Setup", "Port", "888"},
        {"comments skipped", "[Setup]\n;Port=1\n  \t; Port=2\nPort=3\n", "Setup", "Port", "3"},
        {"comment is never a key", "[Setup]\n;Port=1\n", "Setup", ";Port", dflt},
        {"commented header", ";[Setup]\nPort=1\n", "Setup", "Port", dflt},
        {"duplicate key first wins", "[Setup]\nPort=1\nPORT=2\n", "Setup", "Port", "1"},
        {"duplicate section first wins", "[Setup]\nPort=1\n[SETUP]\nPort=2\n", "Setup", "Port",
         "1"},
        {"later duplicate section ignored", "[Setup]\nDelay=1\n[Other]\n[setup]\nPort=2\n", "Setup",
         "Port", dflt},
        {"key of other section", "[Other]\nPort=1\n[Setup]\nDelay=2\n", "Setup", "Port", dflt},
        {"key before any section", "Port=1\n[Setup]\n", "Setup", "Port", dflt},
        {"line without equals", "[Setup]\nPort\n", "Setup", "Port", dflt},
        {"missing section", "[Other]\nPort=1\n", "Setup", "Port", dflt},
        {"key is a prefix", "[Setup]\nPortA=1\n", "Setup", "Port", dflt},
        {"empty file", "", "Setup", "Port", dflt},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Put(Path, c.Content);
        EXPECT_EQ(IniFile(Path).ReadString(c.Section, c.Key, dflt), c.Expected);
    }
}

TEST_F(IniFileTest, UnreadableFileGivesDefault) {
    fs::create_directory(Folder / "folder.ini");
    for (const fs::path& path : {Folder / "missing.ini", Folder / "folder.ini",
                                 Folder / "no-such-folder" / "korvan12.ini"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(IniFile(path.string()).ReadString("Setup", "Port", "888"), "888");
    }
}

TEST_F(IniFileTest, NewFileHasExactBytes) {
    IniFile ini(Path);
    ini.WriteString("Setup", "Port", "");
    ini.WriteString("Setup", "Address", "144");
    EXPECT_EQ(Get(Path), "[Setup]\nPort=\nAddress=144\n");
    EXPECT_EQ(Entries(Folder), std::set<std::string>{"korvan12.ini"}); // no temporary file left
}

struct EditCase {
    const char* Name;
    std::string Before;
    std::string Key;
    std::string After;
};

TEST_F(IniFileTest, WriteChangesOnlyTheKeyLine) {
    const EditCase cases[] = {
        {"replace in place, CR LF, key case kept",
         "; bench\r\n[Other]\r\nAddress=9\r\n\r\n[setup]\r\n  Port = 3bc \r\n\tADDRESS = 1 \r\n"
         "; keep me\r\nDelay=10\r\n\r\n[Tail]\r\nAddress=2",
         "Address",
         "; bench\r\n[Other]\r\nAddress=9\r\n\r\n[setup]\r\n  Port = 3bc \r\nADDRESS=144\r\n"
         "; keep me\r\nDelay=10\r\n\r\n[Tail]\r\nAddress=2"},
        {"replace last line without ending", "[Setup]\nAddress=1", "Address",
         "[Setup]\nAddress=144"},
        {"replace first of duplicates", "[Setup]\nAddress=1\nAddress=2\n[Setup]\nAddress=3\n",
         "Address", "[Setup]\nAddress=144\nAddress=2\n[Setup]\nAddress=3\n"},
        {"add before blank line and next section", "[Setup]\nPort=1\n\n \n[Other]\nx=1\n",
         "Address", "[Setup]\nPort=1\nAddress=144\n\n \n[Other]\nx=1\n"},
        {"add to empty section", "[Setup]\n[Other]\n", "Address",
         "[Setup]\nAddress=144\n[Other]\n"},
        {"add after comment, not commented key", "[Setup]\n;Address=1\n", "Address",
         "[Setup]\n;Address=1\nAddress=144\n"},
        {"add to first of duplicate sections", "[Setup]\nPort=1\n[SETUP]\nAddress=1\n", "Address",
         "[Setup]\nPort=1\nAddress=144\n[SETUP]\nAddress=1\n"},
        {"add with CR LF", "[Setup]\r\nPort=1\r\n", "Address",
         "[Setup]\r\nPort=1\r\nAddress=144\r\n"},
        {"add to last line without ending", "[Setup]\nPort=1", "Address",
         "[Setup]\nPort=1\nAddress=144\n"},
        {"add section to file without final newline", "[Other]\nx=1", "Address",
         "[Other]\nx=1\n[Setup]\nAddress=144\n"},
        {"add section with CR LF", "[Other]\r\nx=1\r\n", "Address",
         "[Other]\r\nx=1\r\n[Setup]\r\nAddress=144\r\n"},
        {"add section to empty file", "", "Address", "[Setup]\nAddress=144\n"},
        {"last line ending in a lone CR keeps it", "[Other]\nx=1\r", "Address",
         "[Other]\nx=1\r\n[Setup]\nAddress=144\n"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Put(Path, c.Before);
        IniFile(Path).WriteString("Setup", c.Key, "144");
        EXPECT_EQ(Get(Path), c.After);
    }
}

TEST_F(IniFileTest, ValuesReadBackAsWritten) {
    struct {
        std::string Value;
        std::string Stored;
    } const cases[] = {
        {"", "Port="},
        {"a b", "Port=a b"},
        {" lead", "Port=\" lead\""},
        {"trail\t", "Port=\"trail\t\""},
        {"\"quoted\"", "Port=\"\"quoted\"\""},
        {"'single'", "Port=\"'single'\""},
        {"\"", "Port=\""},
        {"\"mixed'", "Port=\"mixed'"},
        {"\"a\" b", "Port=\"a\" b"},
        // A CR at the end would be taken for part of the line end; inside a value it is kept.
        {"LPT2\r", "Port=\"LPT2\r\""},
        {"\r", "Port=\"\r\""},
        {"a\rb", "Port=a\rb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        IniFile ini(Path);
        ini.WriteString("Setup", "Port", c.Value);
        EXPECT_EQ(Get(Path), "[Setup]\n" + c.Stored + "\n");
        EXPECT_EQ(ini.ReadString("Setup", "Port", "default"), c.Value);
    }
}

TEST_F(IniFileTest, FailedWriteThrowsAndLeavesFileAlone) {
    const std::string original = "; operator notes\n[Setup]\nAddress=1\n";
    struct FailCase {
        const char* Name;
        std::function<std::string()> Prepare; // returns the path to write
        std::string Value;
    } const cases[] = {
        {"read-only file",
         [&] {
             fs::permissions(Path, fs::perms::owner_read | fs::perms::group_read |
                                       fs::perms::others_read);
             return Path;
         },
         "144"},
        {"value with LF", [&] { return Path; }, "1\n[Evil]"},
        {"value with CR LF", [&] { return Path; }, "1\r\n"},
        {"folder missing", [&] { return (Folder / "gone" / "korvan12.ini").string(); }, "144"},
        {"target is a folder",
         [&] {
             fs::create_directory(Folder / "dir.ini");
             return (Folder / "dir.ini").string();
         },
         "144"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Folder);
        fs::create_directory(Folder);
        Put(Path, original);
        const std::string path = c.Prepare();
        const std::set<std::string> before = Entries(Folder);
        try {
            IniFile(path).WriteString("Setup", "Address", c.Value);
            ADD_FAILURE() << "no IniWriteError";
        } catch (const IniWriteError& error) {
            EXPECT_STREQ(error.what(), ("Unable to write to " + path).c_str());
        }
        EXPECT_EQ(Get(Path), original);
        EXPECT_EQ(Entries(Folder), before);
    }
}

// The file written never carries a set-id, sticky or execute bit: a member of the group could
// otherwise plant a program under the name and have root's next close hand it root's rights. In a
// shared folder it is 0664 with the folder's group whatever the writer's umask, so that no close
// locks the group out; elsewhere it keeps the old file's read and write bits.
TEST_F(IniFileTest, TheFileWrittenNeverCarriesPrivileges) {
    const struct {
        const char* Name;
        bool Shared;
        mode_t Umask;
        std::optional<unsigned> OldMode; // nothing: no file before
        unsigned Written;
    } cases[] = {
        {"kept", false, 022, 0640, 0640},
        {"set-user-id program", false, 022, 04755, 0644},
        {"set-group-id, sticky", false, 022, 07775, 0664},
        {"new", false, 022, std::nullopt, 0644},
        {"new, umask 027", false, 027, std::nullopt, 0640},
        {"shared, new, umask 077", true, 077, std::nullopt, 0664},
        {"shared, set-user-id program, umask 077", true, 077, 04755, 0664},
        {"shared, private file", true, 022, 0600, 0664},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path folder = Folder / (c.Shared ? "shared" : "plain");
        fs::remove_all(folder);
        if (c.Shared)
            MakeShared(folder);
        else
            fs::create_directory(folder);
        const fs::path file = folder / "korvan12.ini";
        if (c.OldMode) {
            // A program with the settings after it still runs; only its mode matters here.
            Put(file, std::string("\x7f"
                                  "ELF\n[Setup]\nAddress=1\n"));
            ASSERT_EQ(chmod(file.c_str(), *c.OldMode), 0);
        }
        const mode_t oldMask = umask(c.Umask);
        IniFile(file.string()).WriteStrings("Setup", {{"Port", "LPT1"}, {"Address", "144"}});
        EXPECT_EQ(umask(oldMask), c.Umask) << "the process umask is left alone";
        EXPECT_EQ(Mode(file), c.Written);
        if (c.Shared) {
            EXPECT_EQ(Group(file), Group(folder)) << "the next member must reach it";
        }
        EXPECT_EQ(IniFile(file.string()).ReadString("Setup", "Address", "?"), "144");
    }
}

TEST_F(IniFileTest, SymlinkKeptAndTargetWritten) {
    fs::create_directory(Folder / "real");
    const fs::path target = Folder / "real" / "settings.ini";
    Put(target, "[Setup]\nAddress=1\n");
    // Relative, so it only resolves against the link's own folder.
    fs::create_symlink("real/settings.ini", Path);

    IniFile(Path).WriteString("Setup", "Address", "144");

    EXPECT_TRUE(fs::is_symlink(Path));
    EXPECT_EQ(Get(target), "[Setup]\nAddress=144\n");
    EXPECT_EQ(Entries(Folder / "real"), std::set<std::string>{"settings.ini"});
}

// Everything below the folder, with what each entry is and holds, to show that nothing changed.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const fs::path& path = entry.path();
        const auto status = fs::symlink_status(path);
        std::string what;
        if (fs::is_symlink(status))
            what = "link to " + fs::read_symlink(path).string();
        else if (fs::is_regular_file(status))
            what = "file " + ReadBytes(path);
        else
            what = "kind " + std::to_string(static_cast<int>(status.type()));
        entries[path.lexically_relative(folder).string()] = what;
    }
    return entries;
}

// An entry that another user could have put under the settings file's name, or that is no settings
// file at all, reads as a missing file, at once. A write replaces it with the settings through the
// rename, never opening it or what it points at, so nobody can keep the settings from being stored
// by planting one. A folder under the name, and what a trusted link leads to elsewhere, are not
// replaced: the write fails and nothing changes.
TEST_F(IniFileTest, PlantedEntriesReadAsMissingAndTheNextWriteReplacesThem) {
    struct PlantCase {
        const char* Name;
        std::function<std::string(const fs::path& folder)> Plant; // returns the settings path
        std::string Replaced; // the entry the write replaces, relative to the folder; empty: none
        const char* Reason;   // why the write fails where nothing is replaced
    } const cases[] = {
        {"link in a folder its group can write",
         [](const fs::path& folder) {
             fs::create_directory(folder / "shared");
             chmod((folder / "shared").c_str(), 02775);
             fs::create_symlink(folder / "victim.ini", folder / "shared" / "korvan12.ini");
             return (folder / "shared" / "korvan12.ini").string();
         },
         "shared/korvan12.ini", ""},
        {"link in a folder anyone can write, sticky",
         [](const fs::path& folder) {
             fs::create_directory(folder / "public");
             chmod((folder / "public").c_str(), 01777);
             fs::create_symlink("../victim.ini", folder / "public" / "korvan12.ini");
             return (folder / "public" / "korvan12.ini").string();
         },
         "public/korvan12.ini", ""},
        {"trusted link to a link in a folder its group can write",
         [](const fs::path& folder) {
             fs::create_directory(folder / "shared");
             chmod((folder / "shared").c_str(), 02775);
             fs::create_symlink(folder / "victim.ini", folder / "shared" / "korvan12.ini");
             fs::create_symlink("shared/korvan12.ini", folder / "korvan12.ini");
             return (folder / "korvan12.ini").string();
         },
         "shared/korvan12.ini", ""},
        {"FIFO",
         [](const fs::path& folder) {
             mkfifo((folder / "korvan12.ini").c_str(), 0666);
             return (folder / "korvan12.ini").string();
         },
         "korvan12.ini", ""},
        {"larger than any settings file",
         [](const fs::path& folder) {
             WriteBytes(folder / "korvan12.ini",
                        "[Setup]\nPort=LPT2\n" + std::string(IniFile::MaxFileSize, ';'));
             return (folder / "korvan12.ini").string();
         },
         "korvan12.ini", ""},
        {"trusted link to /dev/zero",
         [](const fs::path& folder) {
             fs::create_symlink("/dev/zero", folder / "korvan12.ini");
             return (folder / "korvan12.ini").string();
         },
         "", "not a regular file"},
        {"folder",
         [](const fs::path& folder) {
             fs::create_directory(folder / "korvan12.ini");
             return (folder / "korvan12.ini").string();
         },
         "", "A folder stands under the settings file's name"},
    };
    for (const PlantCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Folder);
        fs::create_directory(Folder);
        Put(Folder / "victim.ini", "[Setup]\nPort=LPT2\n");
        const std::string path = c.Plant(Folder);
        auto expected = Snapshot(Folder);

        EXPECT_EQ(IniFile(path).ReadString("Setup", "Port", "default"), "default");
        try {
            IniFile(path).WriteStrings("Setup", {{"Port", "LPT1"}, {"Address", "144"}});
            EXPECT_FALSE(c.Replaced.empty()) << "stored";
            expected[c.Replaced] = "file [Setup]\nPort=LPT1\nAddress=144\n";
            EXPECT_EQ(IniFile(path).ReadString("Setup", "Port", "default"), "LPT1");
            EXPECT_EQ(Mode(Folder / c.Replaced) & 07111, 0u);
        } catch (const IniWriteError& error) {
            EXPECT_TRUE(c.Replaced.empty()) << error.Reason();
            EXPECT_STREQ(error.what(), ("Unable to write to " + path).c_str());
            EXPECT_NE(error.Reason().find(c.Reason), std::string::npos) << error.Reason();
        }
        EXPECT_EQ(Snapshot(Folder), expected);
    }
}

// A device node needs root to make; the write replaces it without opening it.
TEST_F(IniFileTest, APlantedDeviceIsReplacedWithoutBeingOpened) {
    if (geteuid() != 0)
        GTEST_SKIP() << "SKIPPED: making a device node needs root; run the tests as root";
    // A device no driver stands behind (major 0 is never given out): opening it would fail, so a
    // write that went through it could not succeed.
    ASSERT_EQ(mknod(Path.c_str(), S_IFCHR | 0666, makedev(0, 0)), 0);
    EXPECT_EQ(IniFile(Path).ReadString("Setup", "Port", "default"), "default");
    IniFile(Path).WriteString("Setup", "Port", "LPT1");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path)));
    EXPECT_EQ(Get(Path), "[Setup]\nPort=LPT1\n");
}

// Another user of a shared folder swaps the temporary file for a link between its writing and its
// rename: the name then holds their entry, not the file written, and the write has failed.
TEST_F(IniFileTest, ATemporaryFileSwappedBeforeTheRenameFailsTheWriteAndIsLeftAlone) {
    MakeShared(Folder / "shared");
    const fs::path settings = Folder / "shared" / "korvan12.ini";
    Put(settings, "[Setup]\nPort=LPT2\n");
    Put(Folder / "victim.ini", "[Setup]\nPort=LPT2\n");
    BeforeRename = [this](int folder, const char* temporary) {
        ASSERT_EQ(unlinkat(folder, temporary, 0), 0);
        ASSERT_EQ(symlinkat((Folder / "victim.ini").c_str(), folder, temporary), 0);
    };
    try {
        IniFile(settings.string()).WriteStrings("Setup", {{"Port", "LPT1"}, {"Address", "144"}});
        ADD_FAILURE() << "the write reported success";
    } catch (const IniWriteError& error) {
        EXPECT_STREQ(error.what(), ("Unable to write to " + settings.string()).c_str());
        EXPECT_EQ(error.Rule(), IniWriteError::Refusal::Replaced);
        EXPECT_EQ(error.File(), settings.string());
    }
    EXPECT_EQ(fs::read_symlink(settings), Folder / "victim.ini") << "left as it was found";
    EXPECT_EQ(Get(Folder / "victim.ini"), "[Setup]\nPort=LPT2\n");
    EXPECT_EQ(Entries(Folder / "shared"), std::set<std::string>{"korvan12.ini"});

    // The next write replaces the link.
    BeforeRename = nullptr;
    IniFile(settings.string()).WriteStrings("Setup", {{"Port", "LPT1"}, {"Address", "144"}});
    EXPECT_EQ(Get(settings), "[Setup]\nPort=LPT1\nAddress=144\n");
    EXPECT_FALSE(fs::is_symlink(settings));
}

// Once renamed, the keys are stored; a folder that cannot be synced is said, not a failure.
TEST_F(IniFileTest, AFolderThatCannotBeSyncedAfterTheRenameLeavesTheKeysStored) {
    FolderSyncFails = true;
    testing::internal::CaptureStderr();
    IniFile(Path).WriteStrings("Setup", {{"Port", "LPT1"}, {"Address", "144"}});
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Get(Path), "[Setup]\nPort=LPT1\nAddress=144\n");
    EXPECT_NE(said.find("the settings are stored in " + Path +
                        ", but its folder could not be "
                        "synced (Input/output error)"),
              std::string::npos)
        << said;
}

// The package puts a link beside the program, in a folder only root can write, to the settings
// the bench's operators share in a folder their group can write.
TEST_F(IniFileTest, ALinkInAFolderOnlyItsOwnerCanWriteIsFollowed) {
    fs::create_directory(Folder / "program");
    chmod((Folder / "program").c_str(), 0755);
    fs::create_directory(Folder / "shared");
    chmod((Folder / "shared").c_str(), 02775);
    const fs::path shared = Folder / "shared" / "korvan12.ini";
    Put(shared, "[Setup]\nPort=LPT2\n");
    chmod(shared.c_str(), 0664);
    const fs::path link = Folder / "program" / "korvan12.ini";
    fs::create_symlink("../shared/korvan12.ini", link);

    IniFile ini(link.string());
    EXPECT_EQ(ini.ReadString("Setup", "Port", "default"), "LPT2");
    ini.WriteStrings("Setup", {{"Port", "LPT1"}, {"Address", "144"}});
    EXPECT_EQ(Get(shared), "[Setup]\nPort=LPT1\nAddress=144\n");
    EXPECT_EQ(fs::read_symlink(link), "../shared/korvan12.ini");
    EXPECT_EQ(Mode(shared), 0664u);
    EXPECT_EQ(Entries(Folder / "shared"), std::set<std::string>{"korvan12.ini"});
}

TEST_F(IniFileTest, AFileOfExactlyTheBoundIsStillRead) {
    const std::string head = "[Setup]\nPort=LPT2\n";
    Put(Path, head + std::string(IniFile::MaxFileSize - head.size(), ';'));
    EXPECT_EQ(IniFile(Path).ReadString("Setup", "Port", "default"), "LPT2");
}

// A file saved with CR CR LF line ends gives values with a CR at the end; stored again, each reads
// back as it was read.
TEST_F(IniFileTest, ValuesOfACrCrLfFileGoBackAsTheyWereRead) {
    Put(Path, "[Setup]\r\r\nPort=LPT2\r\r\nAddress=100\r\r\n");
    IniFile ini(Path);
    const std::string port = ini.ReadString("Setup", "Port", "default");
    EXPECT_EQ(port, "LPT2\r");
    ini.WriteStrings("Setup", {{"Port", port}, {"Address", "144"}});
    EXPECT_EQ(Get(Path), "[Setup]\r\r\nPort=\"LPT2\r\"\r\nAddress=144\r\n");
    EXPECT_EQ(ini.ReadString("Setup", "Port", "default"), port);
    EXPECT_EQ(ini.ReadString("Setup", "Address", "default"), "144");
}

TEST_F(IniFileTest, SeveralKeysAreStoredTogetherOrNotAtAll) {
    const struct {
        const char* Name;
        std::string Before;
        std::vector<std::pair<std::string, std::string>> Entries;
        std::string After; // empty: the write fails and the file stays as it was
    } cases[] = {
        {"both replaced",
         "[Setup]\nPort=LPT1\nAddress=1\n",
         {{"Port", "LPT2"}, {"Address", "144"}},
         "[Setup]\nPort=LPT2\nAddress=144\n"},
        {"one replaced, one added",
         "[Setup]\nPort=LPT1\n",
         {{"Port", "LPT2"}, {"Address", "144"}},
         "[Setup]\nPort=LPT2\nAddress=144\n"},
        {"section added once",
         "; notes\n",
         {{"Port", "LPT2"}, {"Address", "144"}},
         "; notes\n[Setup]\nPort=LPT2\nAddress=144\n"},
        {"second value cannot be stored",
         "[Setup]\nPort=LPT1\n",
         {{"Port", "LPT2"}, {"Address", "1\n[Evil]"}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Put(Path, c.Before);
        try {
            IniFile(Path).WriteStrings("Setup", c.Entries);
            EXPECT_EQ(Get(Path), c.After);
        } catch (const IniWriteError&) {
            EXPECT_TRUE(c.After.empty()) << "unexpected failure";
            EXPECT_EQ(Get(Path), c.Before);
        }
        EXPECT_EQ(Entries(Folder), std::set<std::string>{"korvan12.ini"});
    }
}

// A write killed before its rename leaves its temporary file; a later write removes it once it is
// a minute old (a younger one may belong to a write still going on) and touches nothing else.
TEST_F(IniFileTest, AWriteRemovesStaleTemporaryFilesOfTheSettingsFileOnly) {
    const struct {
        const char* Name;
        int AgeSeconds;
        bool Removed;
    } cases[] = {
        {"korvan12.ini.new-Ab3dE6gH9jK2", 120, true},  {"korvan12.ini.new-Zz0000000000", 61, true},
        {"korvan12.ini.new-Ab3dE6gH9jK3", 0, false},   {"korvan12.ini.new-short", 120, false},
        {"korvan12.ini.new-Ab3dE6gH9j_2", 120, false}, {"korvan12.ini.backup", 120, false},
        {"other.ini.new-Ab3dE6gH9jK2", 120, false},
    };
    Put(Path, "[Setup]\nAddress=1\n");
    const auto now = fs::file_time_type::clock::now();
    std::set<std::string> kept{"korvan12.ini"};
    for (const auto& c : cases) {
        Put(Folder / c.Name, "[Setup]\nAddr");
        fs::last_write_time(Folder / c.Name, now - std::chrono::seconds(c.AgeSeconds));
        if (!c.Removed)
            kept.insert(c.Name);
    }
    IniFile(Path).WriteString("Setup", "Address", "144");
    EXPECT_EQ(Entries(Folder), kept);
    EXPECT_EQ(Get(Path), "[Setup]\nAddress=144\n");
}

TEST_F(IniFileTest, AWriteKilledHalfWayLeavesTheOldOrTheNewFileNeverAMix) {
    // Large enough that a kill lands inside a write, not between two.
    const auto content = [](char c) { return "[Setup]\nPort=" + std::string(400000, c) + "\n"; };
    Put(Path, content('a'));
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            IniFile ini(Path);
            for (int i = 0;; ++i) {
                try {
                    ini.WriteString("Setup", "Port", std::string(400000, i % 2 == 0 ? 'b' : 'a'));
                } catch (const IniWriteError&) {
                    _exit(1);
                }
            }
        }
        usleep(static_cast<useconds_t>(2000 + round * 1300));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer failed by itself";
        const std::string now = Get(Path);
        EXPECT_TRUE(now == content('a') || now == content('b'))
            << "round " << round << ": " << now.size() << " bytes";
    }
    // What the killed writes left is made a minute old, as if that much time had passed.
    for (const auto& name : Entries(Folder))
        if (name != "korvan12.ini")
            fs::last_write_time(Folder / name,
                                fs::file_time_type::clock::now() - std::chrono::minutes(2));
    IniFile(Path).WriteString("Setup", "Port", "LPT1");
    EXPECT_EQ(Entries(Folder), std::set<std::string>{"korvan12.ini"});
    EXPECT_EQ(Get(Path), "[Setup]\nPort=LPT1\n");
}

// The bench's real layout, with a user who is not root: the package's link in a folder of root's,
// the shared file in a folder of group lp.
class IniFileOtherUser : public IniFileTest {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "SKIPPED: needs a second user; run the tests as root, which makes a "
                            "throwaway user and removes it afterwards";
        ASSERT_TRUE(User().Made()) << "useradd failed";
        chmod(Folder.c_str(), 0755); // the other user must reach the files
    }
    static ThrowawayUser& User() { return ProgramsThrowawayUser(); }
};

TEST_F(IniFileOtherUser, OnlyMembersOfTheGroupStoreTheSharedSettingsThroughThePackagesLink) {
    fs::create_directory(Folder / "program");
    chmod((Folder / "program").c_str(), 0755);
    fs::create_directory(Folder / "shared");
    ASSERT_EQ(chown((Folder / "shared").c_str(), 0, PrinterGroup()), 0);
    chmod((Folder / "shared").c_str(), 02775);
    const fs::path shared = Folder / "shared" / "korvan12.ini";
    Put(shared, "[Setup]\nPort=LPT2\n");
    ASSERT_EQ(chown(shared.c_str(), 0, PrinterGroup()), 0);
    chmod(shared.c_str(), 0664);
    const std::string link = (Folder / "program" / "korvan12.ini").string();
    fs::create_symlink(shared, link);

    const auto store = [&link] {
        IniFile ini(link);
        const std::string read = ini.ReadString("Setup", "Port", "default");
        try {
            ini.WriteStrings("Setup", {{"Port", "LPT1"}, {"Address", "144"}});
        } catch (const IniWriteError& error) {
            return read + ", " + error.Reason() + " (" + std::to_string(error.Code()) + ")";
        }
        return read + ", stored";
    };
    EXPECT_EQ(User().Run({}, store), "LPT2, Permission denied (" + std::to_string(EACCES) + ")");
    EXPECT_EQ(Get(shared), "[Setup]\nPort=LPT2\n");

    EXPECT_EQ(User().Run({PrinterGroup()}, store), "LPT2, stored");
    EXPECT_EQ(Get(shared), "[Setup]\nPort=LPT1\nAddress=144\n");
    struct stat status {};
    ASSERT_EQ(stat(shared.c_str(), &status), 0);
    EXPECT_EQ(status.st_gid, PrinterGroup()) << "the next operator must still reach it";
    EXPECT_EQ(status.st_mode & 07777, 0664u);
}

TEST_F(IniFileOtherUser, ALinkInAnotherUsersFolderIsNotFollowedEvenWhenOnlyTheyCanWriteIt) {
    fs::create_directory(Folder / "theirs");
    ASSERT_EQ(chown((Folder / "theirs").c_str(), User().Uid, User().Gid), 0);
    chmod((Folder / "theirs").c_str(), 0755);
    Put(Folder / "victim.ini", "[Setup]\nPort=LPT2\n");
    const std::string link = (Folder / "theirs" / "korvan12.ini").string();
    fs::create_symlink(Folder / "victim.ini", link);

    EXPECT_EQ(IniFile(link).ReadString("Setup", "Port", "default"), "default");
    // Their own link is theirs to follow.
    EXPECT_EQ(User().Run({}, [&link] { return IniFile(link).ReadString("Setup", "Port", "?"); }),
              "LPT2");
    // Root's write replaces the link, never writing through it.
    IniFile(link).WriteString("Setup", "Port", "LPT1");
    EXPECT_EQ(Get(Folder / "victim.ini"), "[Setup]\nPort=LPT2\n");
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(Get(link), "[Setup]\nPort=LPT1\n");
}

// What a member of the group could do to the bench's shared settings before: plant a set-user-id
// program that root's close kept, lock the group out with one close under a strict umask, or trap
// every close with a planted link. None of it works now.
TEST_F(IniFileOtherUser, NoMemberGainsRootLocksTheGroupOutOrKeepsACloseFromStoring) {
    const fs::path shared = Folder / "shared";
    MakeShared(shared);
    const std::string settings = (shared / "korvan12.ini").string();
    const std::vector<gid_t> member{PrinterGroup()};
    const auto store = [&settings] {
        try {
            IniFile(settings).WriteStrings("Setup", {{"Port", "LPT2"}, {"Address", "100"}});
        } catch (const IniWriteError& error) {
            return error.Reason();
        }
        return std::string("stored");
    };
    const auto expectRootsFile = [&settings] {
        struct stat status {};
        ASSERT_EQ(lstat(settings.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_uid, 0u);
        EXPECT_EQ(status.st_gid, PrinterGroup());
        EXPECT_EQ(status.st_mode & 07777, 0664u) << "no set-id or execute bit, the group may write";
    };

    // A member's set-user-id copy of id(1) under the name; root closes under umask 077.
    EXPECT_EQ(User().Run(member,
                         [&settings] {
                             fs::copy_file("/usr/bin/id", settings);
                             return std::string(chmod(settings.c_str(), 04755) == 0 ? "planted"
                                                                                    : "refused");
                         }),
              "planted");
    const mode_t oldMask = umask(077);
    IniFile(settings).WriteStrings("Setup", {{"Port", "LPT1"}, {"Address", "144"}});
    umask(oldMask);
    expectRootsFile();
    // The next member stores.
    EXPECT_EQ(User().Run(member, store), "stored");
    EXPECT_EQ(IniFile(settings).ReadString("Setup", "Address", "?"), "100");

    // A member's link to a file only root may read: root's next close replaces the link.
    Put(Folder / "secret", "root's own\n");
    chmod((Folder / "secret").c_str(), 0600);
    EXPECT_EQ(User().Run(member,
                         [&settings, this] {
                             fs::remove(settings);
                             fs::create_symlink(Folder / "secret", settings);
                             return std::string("planted");
                         }),
              "planted");
    EXPECT_EQ(IniFile(settings).ReadString("Setup", "Port", "default"), "default");
    IniFile(settings).WriteStrings("Setup", {{"Port", "LPT1"}, {"Address", "144"}});
    expectRootsFile();
    EXPECT_EQ(Get(settings), "[Setup]\nPort=LPT1\nAddress=144\n");
    EXPECT_EQ(Get(Folder / "secret"), "root's own\n");

    // A user outside the group is refused by the system, and told which file and folder.
    EXPECT_EQ(User().Run({},
                         [&settings] {
                             try {
                                 IniFile(settings).WriteString("Setup", "Port", "LPT2");
                             } catch (const IniWriteError& error) {
                                 return error.Reason() + ", " + error.File() + ", " +
                                        (error.SharedGroup() == PrinterGroup() ? "shared" : "?");
                             }
                             return std::string("stored");
                         }),
              "Permission denied, " + settings + ", shared");
}

} // namespace
