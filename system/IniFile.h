#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace platform {

// A write to the settings file could not be made. what() is "Unable to write to <full path>";
// the rest says why, for a message that can carry more: Code() is the system's error number, or 0
// where the file was refused by the rules below, Reason() the system's text for the number or the
// rule's own words, and Rule() which rule refused it.
class IniWriteError : public std::runtime_error {
public:
    enum class Refusal {
        None,            // the system refused (Code() says why)
        LineBreak,       // a value or a name holds a line break
        ReadOnly,        // the file has no write permission bit
        FolderUnderName, // a folder stands where the file belongs
        Replaced,        // the name held another entry than the file written once it was renamed
    };

    IniWriteError(const std::string& path, int code, std::string reason,
                  Refusal rule = Refusal::None, std::string file = {},
                  std::optional<gid_t> sharedGroup = std::nullopt)
        : std::runtime_error("Unable to write to " + path), ErrorCode(code), Why(std::move(reason)),
          Refused(rule), Tried(std::move(file)), Shared(sharedGroup) {
        if (Tried.empty())
            Tried = path;
    }

    int Code() const { return ErrorCode; }
    const std::string& Reason() const { return Why; }
    Refusal Rule() const { return Refused; }
    // The file that was tried: the path with the trusted links followed (the target of the link
    // beside an installed program).
    const std::string& File() const { return Tried; }
    // The group of the folder that holds File() when it is a folder shared by a group (setgid and
    // writable by the group), as the bench's settings folder is.
    std::optional<gid_t> SharedGroup() const { return Shared; }

private:
    int ErrorCode = 0;
    std::string Why;
    Refusal Refused = Refusal::None;
    std::string Tried;
    std::optional<gid_t> Shared;
};

// An initialisation file ("[Section]" headers, "key=value" lines), read and written by key. Texts
// are byte strings. Only the keys written change; every other line of the file stays byte for byte
// where it was, so operators' comments, other sections and foreign keys survive.
//
// Reading never fails: a missing or unreadable file, a missing section or key all give the default.
// Section and key names match whatever their letter case; blanks and tabs around names and values
// are not part of them; one pair of enclosing double or single quotes is taken off a value; a value
// is at most 2047 bytes and a longer one is read as its first 2047. Lines end in LF; a CR before
// the LF belongs to the line end. Lines whose first non-blank character is ';' are comments. Where
// a section or a key appears twice, the first one counts.
//
// The file may sit in a folder that other users can write (settings shared by a group), so what
// is found under its name is trusted only so far:
// - A symbolic link is followed only when the folder holding it can be written by its owner alone
//   and that owner is root or the running user; a link anyone else could have planted is refused.
// - Only a regular file of at most MaxFileSize bytes is read. It is opened without following a
//   link and without blocking, so a FIFO or a device never stalls or floods the program.
// A refused entry reads as a missing file. A write replaces it (see below) without opening it or
// what it points at, so an entry planted in a shared folder cannot keep the settings from being
// stored. Not replaced, and so a write's failure: a folder under the name, and what a trusted link
// leads to in a folder only its owner can write (that owner chose it; a device, say).
//
// Writing replaces the value of each key in place (the first occurrence in the first matching
// section), or adds the key at the end of the section, or adds the section at the end of the file,
// or creates the file. All keys of one call go into one new version of the file: it is written to
// a temporary file of an unpredictable name in the same folder, synced and renamed over the old
// one, so the file is only ever seen whole, with all the keys or with none. The rename replaces the
// entry under the name, whatever it is, and never writes through it. Once renamed, the name must
// hold the file written (same device and inode, looked up without following a link): another
// user of a shared folder may have swapped the temporary file; then the write has failed
// (Refusal::Replaced) and what is there is left alone. The folder is synced last; a failure there
// leaves the keys stored and is told on standard error, not thrown.
//
// The file written never carries a set-id, sticky or execute bit. In a folder shared by a group
// (setgid and group-writable) it is 0664 with the folder's group whatever the umask, so the next
// member can always store; elsewhere it keeps the read and write bits of the file it replaces, and
// a new one (or one replacing a refused entry) is 0666 less the umask. Temporary files that a
// write killed half way left behind are removed by the next write once they are a minute old. A
// value that would not read back as written (blanks or tabs at either end, a pair of enclosing
// quotes, a CR at the end) is written inside double quotes, so it does. IniWriteError is thrown,
// and the file left as it was, for a line feed in a value, a section or a key (the format cannot
// hold it; nor can a name hold a CR), a file that is read-only (no write permission bit at all,
// which holds for root too), a folder under the name, a folder where the file cannot be written,
// a replaced temporary file, and any other I/O failure.
class IniFile {
public:
    // No settings file comes near this; anything larger is not one.
    static constexpr std::size_t MaxFileSize = std::size_t{1} << 20;

    explicit IniFile(std::string path) : FilePath(std::move(path)) {}

    const std::string& Path() const { return FilePath; }

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    // Several keys of one section in one replacement of the file: all of them are stored, or, when
    // it throws, none.
    void WriteStrings(const std::string& section,
                      const std::vector<std::pair<std::string, std::string>>& entries);

private:
    std::string FilePath;
};

} // namespace platform
