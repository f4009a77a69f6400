#include "IniFile.h"

#include "TestFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;
using platform::IniFile;
using platform::IniWriteError;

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
        {"value with CR", [&] { return Path; }, "1\r"},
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

TEST_F(IniFileTest, PermissionsKeptOrTakenFromUmask) {
    const mode_t oldMask = umask(022);
    Put(Path, "[Setup]\nAddress=1\n");
    fs::permissions(Path, fs::perms(0640));
    IniFile(Path).WriteString("Setup", "Address", "144");
    EXPECT_EQ(Mode(Path), 0640u);

    const fs::path fresh = Folder / "fresh.ini";
    IniFile(fresh.string()).WriteString("Setup", "Address", "144");
    EXPECT_EQ(Mode(fresh), 0644u);
    umask(oldMask);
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

} // namespace
