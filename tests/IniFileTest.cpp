/*
 * Checks how an INI settings file is read and rewritten, using real files in a temporary folder
 * that belongs to the running test. The usual path is to plant exact bytes, call IniFile on them
 * and compare the bytes, entry names or modes afterwards, so a changed neighbouring line or a
 * leftover temporary file fails too. Tables of cases run in a loop under SCOPED_TRACE, which puts
 * the case into the failure message. A refused read is expected to give the caller's default, a
 * refused write to throw IniWriteError and leave the file as it was. The last two tests need root,
 * because they repeat reads and writes as a second, throwaway user.
 */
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
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::IniFile;
using platform::IniWriteError;

namespace {

// Holds the folder and the settings path the tests work on. Google Test builds a new fixture
// object for each test, so files planted by one test are not seen by the next.
class IniFileTest : public ::testing::Test {
protected:
    static void Put(const fs::path& path, const std::string& content) { WriteBytes(path, content); }
    static std::string Get(const fs::path& path) { return ReadBytes(path); }
    // Lists one level, names only. Being a set, it compares equal whatever order the directory
    // gives, and one extra name, such as a temporary file left behind, makes it differ.
    static std::set<std::string> Entries(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }
    // stat follows links, so for a link this is the mode of the file it leads to. The mask keeps
    // the setuid, setgid and sticky bits along with the nine permission bits and drops the file
    // type.
    static unsigned Mode(const fs::path& path) {
        struct stat status {};
        EXPECT_EQ(stat(path.c_str(), &status), 0);
        return status.st_mode & 07777;
    }

    // The order of these three members matters: they are initialised from top to bottom, Folder
    // copies Temporary.Path and Path is built from Folder.
    TemporaryFolder Temporary;
    fs::path Folder = Temporary.Path;
    std::string Path = (Folder / "korvan12.ini").string();
};

// One file content and one lookup in it. Expected is the default when the lookup must find
// nothing, which keeps a missing key apart from a key with an empty value.
struct ReadCase {
    const char* Name;
    std::string Content;
    std::string Section;
    std::string Key;
    std::string Expected;
};

TEST_F(IniFileTest, ReadsValuesByTheFileRules) {
    const std::string dflt = "default";
    // Longer than the 2047 bytes a value may have, so the "long value cut" case must lose its last
    // 953 bytes.
    const std::string longValue(3000, 'x');
    // Quotes come off before the cut, so a quoted 2047-byte value is read whole.
    const std::string quotedFull = std::string(2046, 'a') + 'b';
    // The quoted 2047-byte value takes 2049 bytes in the file. A cut made before the quotes come
    // off would keep the opening quote and 2046 letters "a" and lose the final "b", which is why
    // that letter differs. The duplicate cases fix that the first section of a name decides alone:
    // a key found just in a later section of the same name gives the default.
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
        // A new IniFile for each case, so no result can come from an object that saw the previous
        // content.
        EXPECT_EQ(IniFile(Path).ReadString(c.Section, c.Key, dflt), c.Expected);
    }
}

// Three ways a path gives no text: no such file, a folder under that name, and a parent folder
// that does not exist. Reading must give the default for each and not throw.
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
    // Creates the file and the section header. The second write goes through the same object and
    // must find the section just made, adding its key below Port instead of a second header.
    ini.WriteString("Setup", "Port", "");
    ini.WriteString("Setup", "Address", "144");
    EXPECT_EQ(Get(Path), "[Setup]\nPort=\nAddress=144\n");
    EXPECT_EQ(Entries(Folder), std::set<std::string>{"korvan12.ini"}); // no temporary file left
}

// A file before and after one write. Section and value are the same for the whole table, "Setup"
// and "144", so just the key is given here.
struct EditCase {
    const char* Name;
    std::string Before;
    std::string Key;
    std::string After;
};

TEST_F(IniFileTest, WriteChangesOnlyTheKeyLine) {
    // Writing picks the same line that reading would: the first matching key in the first section
    // of that name. In the first case "\tADDRESS = 1 \r\n" becomes "ADDRESS=144\r\n": the key's
    // spelling and the line end stay, the blanks go, and the Address lines of [Other] and [Tail]
    // are untouched. A new key goes after the section's last line that is not blank, so the gap
    // before the next header survives. Added lines take CR LF where the file uses it.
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
        // The whole file is compared, so comments, blank lines and a missing final line end count
        // as much as the changed line.
        EXPECT_EQ(Get(Path), c.After);
    }
}

// Quotes are added just where reading would otherwise change the value: blanks at an end, a CR at
// the end, or a matching pair of quotes around it. The value "quoted" with its own quotes is
// stored with a second pair, and reading takes one pair off again. A lone quote or a mismatched
// pair is not stripped by reading, so it is stored bare.
TEST_F(IniFileTest, ValuesReadBackAsWritten) {
    struct {
        std::string Value;
        // The complete key line expected in the file, without its line end.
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
        // The file stays from one case to the next: the first case creates it and the later ones
        // replace the line, so remains of a longer earlier value would show in the comparison.
        IniFile ini(Path);
        ini.WriteString("Setup", "Port", c.Value);
        EXPECT_EQ(Get(Path), "[Setup]\n" + c.Stored + "\n");
        EXPECT_EQ(ini.ReadString("Setup", "Port", "default"), c.Value);
    }
}

// Whatever stops the write, the exception text must name the path as the caller gave it, and
// neither the original file nor the list of names in the folder may change.
TEST_F(IniFileTest, FailedWriteThrowsAndLeavesFileAlone) {
    const std::string original = "; operator notes\n[Setup]\nAddress=1\n";
    struct FailCase {
        const char* Name;
        std::function<std::string()> Prepare; // returns the path to write
        std::string Value;
    } const cases[] = {
        {"read-only file",
         [&] {
             // The folder itself stays writable. A rename needs permission on the folder alone, so
             // replacing the file by renaming a new one over it would get past a read-only mode
             // unless the write looks at the file's own mode.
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
        // Starts each case from an empty folder. The read-only file of the first case has to go,
        // or Put could not write the original again for an ordinary user.
        fs::remove_all(Folder);
        fs::create_directory(Folder);
        Put(Path, original);
        const std::string path = c.Prepare();
        // Taken after Prepare, so the folder it may have made counts as already there.
        const std::set<std::string> before = Entries(Folder);
        try {
            IniFile(path).WriteString("Setup", "Address", c.Value);
            // Reached when no exception came; a write that reports success in these cases is the
            // failure.
            ADD_FAILURE() << "no IniWriteError";
        } catch (const IniWriteError& error) {
            EXPECT_STREQ(error.what(), ("Unable to write to " + path).c_str());
        }
        // Path, not path: where the write was aimed at another name, this shows that the settings
        // file beside it was not touched instead.
        EXPECT_EQ(Get(Path), original);
        EXPECT_EQ(Entries(Folder), before);
    }
}

TEST_F(IniFileTest, PermissionsKeptOrTakenFromUmask) {
    // The umask belongs to the whole process, so the old one is kept here and put back at the end
    // for the tests that follow.
    const mode_t oldMask = umask(022);
    Put(Path, "[Setup]\nAddress=1\n");
    fs::permissions(Path, fs::perms(0640));
    IniFile(Path).WriteString("Setup", "Address", "144");
    // The existing file keeps 0640. With a umask of 022 a file made from scratch would have come
    // out as 0644, so the mode must have been carried over.
    EXPECT_EQ(Mode(Path), 0640u);

    const fs::path fresh = Folder / "fresh.ini";
    IniFile(fresh.string()).WriteString("Setup", "Address", "144");
    // A new file gets 0666 without the umask's bits: 022 leaves 0644 here, and 027 leaves 0640
    // below.
    EXPECT_EQ(Mode(fresh), 0644u);

    umask(027);
    const fs::path other = Folder / "other.ini";
    IniFile(other.string()).WriteString("Setup", "Address", "144");
    EXPECT_EQ(Mode(other), 0640u);
    // umask can be read only by setting it, so this one call restores the old mask and returns the
    // one in force, which must still be the 027 set above.
    EXPECT_EQ(umask(oldMask), 027u) << "the process umask is left alone";
}

TEST_F(IniFileTest, SymlinkKeptAndTargetWritten) {
    fs::create_directory(Folder / "real");
    const fs::path target = Folder / "real" / "settings.ini";
    Put(target, "[Setup]\nAddress=1\n");
    // Relative, so it only resolves against the link's own folder.
    fs::create_symlink("real/settings.ini", Path);

    IniFile(Path).WriteString("Setup", "Address", "144");

    // Renaming a new file onto the link's own name would replace the link with a regular file and
    // leave the target with its old content; this line and the next rule that out.
    EXPECT_TRUE(fs::is_symlink(Path));
    EXPECT_EQ(Get(target), "[Setup]\nAddress=144\n");
    EXPECT_EQ(Entries(Folder / "real"), std::set<std::string>{"settings.ini"});
}

// Everything below the folder, with what each entry is and holds, to show that nothing changed.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const fs::path& path = entry.path();
        // Does not follow links, so a link is recorded by the text it holds and its target is not
        // opened. That matters for /dev/zero, which has no end to read to.
        const auto status = fs::symlink_status(path);
        // Contents are read for regular files alone. A FIFO is noted by its kind, because opening
        // one to read would wait for a writer that does not come.
        std::string what;
        if (fs::is_symlink(status))
            what = "link to " + fs::read_symlink(path).string();
        else if (fs::is_regular_file(status))
            what = "file " + ReadBytes(path);
        else
            what = "kind " + std::to_string(static_cast<int>(status.type()));
        entries[fs::relative(path, folder).string()] = what;
    }
    return entries;
}

// A file that another user could have put under the settings file's name, or that is no settings
// file at all: it reads as a missing file, at once, and a write is refused without touching it.
TEST_F(IniFileTest, FilesThatCannotBeTrustedReadAsMissingAndAreNotWritten) {
    struct RefusedCase {
        const char* Name;
        std::function<std::string(const fs::path& folder)> Plant; // returns the settings path
        // A part of the text that Reason() must contain. It shows that the file was refused for
        // the cause planted here and not for some other one, since what() reads the same for all
        // of them.
        const char* Reason;
    } const cases[] = {
        {"link in a folder its group can write",
         [](const fs::path& folder) {
             fs::create_directory(folder / "shared");
             // Set by chmod because the umask may take bits from the mode create_directory gives.
             // 02775 lets the group write and hands the folder's group on to new files.
             chmod((folder / "shared").c_str(), 02775);
             fs::create_symlink(folder / "victim.ini", folder / "shared" / "korvan12.ini");
             return (folder / "shared" / "korvan12.ini").string();
         },
         "link in a folder that other users can write"},
        {"link in a folder anyone can write, sticky",
         [](const fs::path& folder) {
             fs::create_directory(folder / "public");
             // The sticky bit keeps users from removing or renaming each other's entries, but
             // anyone can still create a link here, so the folder counts as one that others can
             // write.
             chmod((folder / "public").c_str(), 01777);
             fs::create_symlink("../victim.ini", folder / "public" / "korvan12.ini");
             return (folder / "public" / "korvan12.ini").string();
         },
         "link in a folder that other users can write"},
        {"trusted link to a link in a folder its group can write",
         [](const fs::path& folder) {
             fs::create_directory(folder / "shared");
             chmod((folder / "shared").c_str(), 02775);
             fs::create_symlink(folder / "victim.ini", folder / "shared" / "korvan12.ini");
             // The first link lies in the test's own folder and may be followed; the one it leads
             // to lies in the group's folder. The folder of every link on the way has to be
             // checked, not just that of the first.
             fs::create_symlink("shared/korvan12.ini", folder / "korvan12.ini");
             return (folder / "korvan12.ini").string();
         },
         "link in a folder that other users can write"},
        {"FIFO",
         [](const fs::path& folder) {
             mkfifo((folder / "korvan12.ini").c_str(), 0666);
             return (folder / "korvan12.ini").string();
         },
         "not a regular file"},
        {"link to /dev/zero",
         [](const fs::path& folder) {
             fs::create_symlink("/dev/zero", folder / "korvan12.ini");
             return (folder / "korvan12.ini").string();
         },
         "not a regular file"},
        {"folder",
         [](const fs::path& folder) {
             fs::create_directory(folder / "korvan12.ini");
             return (folder / "korvan12.ini").string();
         },
         "not a regular file"},
        {"larger than any settings file",
         [](const fs::path& folder) {
             // The text in front is 18 bytes, so the file is 18 bytes over the bound. The key
             // stands at the very start: reading a cut-off piece of the file would find LPT2 and
             // fail the test.
             WriteBytes(folder / "korvan12.ini",
                        "[Setup]\nPort=LPT2\n" + std::string(IniFile::MaxFileSize, ';'));
             return (folder / "korvan12.ini").string();
         },
         "larger than any settings file"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Folder);
        fs::create_directory(Folder);
        // Holds a valid Port on purpose. If a planted link were followed, the read would give LPT2
        // instead of the default, and the write would change this file and so the snapshot.
        Put(Folder / "victim.ini", "[Setup]\nPort=LPT2\n");
        const std::string path = c.Plant(Folder);
        const auto before = Snapshot(Folder);

        EXPECT_EQ(IniFile(path).ReadString("Setup", "Port", "default"), "default");
        try {
            IniFile(path).WriteStrings("Setup", {{"Port", "LPT1"}, {"Address", "144"}});
            ADD_FAILURE() << "no IniWriteError";
        } catch (const IniWriteError& error) {
            EXPECT_STREQ(error.what(), ("Unable to write to " + path).c_str());
            EXPECT_NE(error.Reason().find(c.Reason), std::string::npos) << error.Reason();
        }
        EXPECT_EQ(Snapshot(Folder), before);
    }
}

// The package puts a link beside the program, in a folder only root can write, to the settings
// the bench's operators share in a folder their group can write.
TEST_F(IniFileTest, ALinkInAFolderOnlyItsOwnerCanWriteIsFollowed) {
    fs::create_directory(Folder / "program");
    chmod((Folder / "program").c_str(), 0755);
    fs::create_directory(Folder / "shared");
    // The group may write in the folder of the target, which does not matter here: what decides is
    // the folder the link lies in, and that one is 0755.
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
    // The link must still hold its relative text, and below, the target its 0664, without which
    // the group's other members could no longer write it.
    EXPECT_EQ(fs::read_symlink(link), "../shared/korvan12.ini");
    EXPECT_EQ(Mode(shared), 0664u);
    EXPECT_EQ(Entries(Folder / "shared"), std::set<std::string>{"korvan12.ini"});
}

TEST_F(IniFileTest, AFileOfExactlyTheBoundIsStillRead) {
    const std::string head = "[Setup]\nPort=LPT2\n";
    // The filler makes up for the header text, so the file has exactly MaxFileSize bytes. With the
    // case that is 18 bytes larger and refused, this fixes the bound as inclusive.
    Put(Path, head + std::string(IniFile::MaxFileSize - head.size(), ';'));
    EXPECT_EQ(IniFile(Path).ReadString("Setup", "Port", "default"), "LPT2");
}

// A file saved with CR CR LF line ends gives values with a CR at the end; stored again, each reads
// back as it was read.
TEST_F(IniFileTest, ValuesOfACrCrLfFileGoBackAsTheyWereRead) {
    Put(Path, "[Setup]\r\r\nPort=LPT2\r\r\nAddress=100\r\r\n");
    IniFile ini(Path);
    const std::string port = ini.ReadString("Setup", "Port", "default");
    // One CR goes with the LF as the line end, the other stays in the value.
    EXPECT_EQ(port, "LPT2\r");
    ini.WriteStrings("Setup", {{"Port", port}, {"Address", "144"}});
    // The header line is not rewritten and keeps its CR CR LF, while both replaced lines end in CR
    // LF. Port's own CR is now inside quotes, since at the bare end of the line it would be
    // dropped on reading.
    EXPECT_EQ(Get(Path), "[Setup]\r\r\nPort=\"LPT2\r\"\r\nAddress=144\r\n");
    EXPECT_EQ(ini.ReadString("Setup", "Port", "default"), port);
    EXPECT_EQ(ini.ReadString("Setup", "Address", "default"), "144");
}

// In the last case the first value is fine and the second holds a line feed, which would start a
// new line in the file. The first must not be stored either.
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
            // Also catches a write that should have failed: After is empty then, and the file is
            // not.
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
    // A name counts as a temporary file of this settings file when it is the file's own name,
    // ".new-" and twelve letters or digits. "short" has too few, "Ab3dE6gH9j_2" has an underscore,
    // and the one beginning with other.ini belongs to another file, so these stay however old they
    // are. The 61-second case sits just past the minute.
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
        // Has to follow Put, which would set the time to the present again.
        fs::last_write_time(Folder / c.Name, now - std::chrono::seconds(c.AgeSeconds));
        if (!c.Removed)
            kept.insert(c.Name);
    }
    IniFile(Path).WriteString("Setup", "Address", "144");
    EXPECT_EQ(Entries(Folder), kept);
    EXPECT_EQ(Get(Path), "[Setup]\nAddress=144\n");
}

// A child process rewrites the file without pause until it is killed, and the parent then looks at
// what is there. The values alternate between all "b" and all "a", so a shortened file or one with
// parts of both equals neither accepted content.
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
                    // Leaves without running destructors or exit handlers. The child has a copy of
                    // the fixture, whose temporary folder the parent still uses, and of the test
                    // runner itself.
                    _exit(1);
                }
            }
        }
        // The wait grows from 2000 to 16300 microseconds over the twelve rounds, so that the kills
        // fall at different points of a write.
        usleep(static_cast<useconds_t>(2000 + round * 1300));
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so that no write can still change the file while
        // it is compared.
        waitpid(child, &status, 0);
        // An exit by _exit(1) is not a death by signal, so a writer that ran into IniWriteError is
        // reported here and the round does not pass for nothing.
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
    // An ordinary write after the kills must both succeed and clear away what they left.
    IniFile(Path).WriteString("Setup", "Port", "LPT1");
    EXPECT_EQ(Entries(Folder), std::set<std::string>{"korvan12.ini"});
    EXPECT_EQ(Get(Path), "[Setup]\nPort=LPT1\n");
}

// The bench's real layout, with a user who is not root: the package's link in a folder of root's,
// the shared file in a folder of group lp.
class IniFileOtherUser : public IniFileTest {
protected:
    // A skip or a failed ASSERT here keeps the test body from running, so the bodies can rely on
    // being root and on the user existing.
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "SKIPPED: needs a second user; run the tests as root, which makes a "
                            "throwaway user and removes it afterwards";
        ASSERT_TRUE(User().Made()) << "useradd failed";
        chmod(Folder.c_str(), 0755); // the other user must reach the files
    }
    // Made at the first call and shared by the tests of this fixture until the process ends. SetUp
    // asks for it after the root check, so a run without root does not try to add a user.
    static ThrowawayUser& User() {
        static ThrowawayUser user;
        return user;
    }
};

TEST_F(IniFileOtherUser, OnlyMembersOfTheGroupStoreTheSharedSettingsThroughThePackagesLink) {
    fs::create_directory(Folder / "program");
    chmod((Folder / "program").c_str(), 0755);
    fs::create_directory(Folder / "shared");
    ASSERT_EQ(chown((Folder / "shared").c_str(), 0, PrinterGroup()), 0);
    // The setgid bit gives a file created in this folder the folder's group instead of its
    // maker's. A replacement file written by a group member thus stays with the printer group,
    // which the check of st_gid below relies on.
    chmod((Folder / "shared").c_str(), 02775);
    const fs::path shared = Folder / "shared" / "korvan12.ini";
    Put(shared, "[Setup]\nPort=LPT2\n");
    ASSERT_EQ(chown(shared.c_str(), 0, PrinterGroup()), 0);
    chmod(shared.c_str(), 0664);
    const std::string link = (Folder / "program" / "korvan12.ini").string();
    fs::create_symlink(shared, link);

    // Runs as the other user and reports in one string: the value read, then "stored" or the
    // reason and errno of the refusal.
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
    // Mode 0664 lets anyone read, so the value still arrives through the link, but without the
    // group neither the folder nor the file can be written.
    EXPECT_EQ(User().Run({}, store), "LPT2, Permission denied (" + std::to_string(EACCES) + ")");
    EXPECT_EQ(Get(shared), "[Setup]\nPort=LPT2\n");

    EXPECT_EQ(User().Run({PrinterGroup()}, store), "LPT2, stored");
    EXPECT_EQ(Get(shared), "[Setup]\nPort=LPT1\nAddress=144\n");
    struct stat status {};
    ASSERT_EQ(stat(shared.c_str(), &status), 0);
    EXPECT_EQ(status.st_gid, PrinterGroup()) << "the next operator must still reach it";
    EXPECT_EQ(status.st_mode & 07777, 0664u);
}

// Mode 0755 keeps everyone but the owner from writing, so the refusal has to come from who owns
// the link's folder: it is neither root's nor the reader's. The same link read by its owner must
// work.
TEST_F(IniFileOtherUser, ALinkInAnotherUsersFolderIsRefusedEvenWhenOnlyTheyCanWriteIt) {
    fs::create_directory(Folder / "theirs");
    ASSERT_EQ(chown((Folder / "theirs").c_str(), User().Uid, User().Gid), 0);
    chmod((Folder / "theirs").c_str(), 0755);
    Put(Folder / "victim.ini", "[Setup]\nPort=LPT2\n");
    const std::string link = (Folder / "theirs" / "korvan12.ini").string();
    fs::create_symlink(Folder / "victim.ini", link);

    EXPECT_EQ(IniFile(link).ReadString("Setup", "Port", "default"), "default");
    EXPECT_THROW(IniFile(link).WriteString("Setup", "Port", "LPT1"), IniWriteError);
    EXPECT_EQ(Get(Folder / "victim.ini"), "[Setup]\nPort=LPT2\n");
    // Their own link is theirs to follow.
    EXPECT_EQ(User().Run({}, [&link] { return IniFile(link).ReadString("Setup", "Port", "?"); }),
              "LPT2");
}

} // namespace
