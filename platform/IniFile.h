#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// A write to the settings file could not be made. what() is "Unable to write to <full path>";
// Code() and Reason() say why, for a message that can carry more: Code() is the system's error
// number, or 0 where the file was refused by the rules below, and Reason() is the system's text
// for the number or the rule's own words.
class IniWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    IniWriteError(const std::string& path, int code, std::string reason)
        : std::runtime_error("Unable to write to " + path), ErrorCode(code),
          Why(std::move(reason)) {}

    int Code() const { return ErrorCode; }
    const std::string& Reason() const { return Why; }

private:
    int ErrorCode = 0;
    std::string Why;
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
// A refused file reads as a missing one and cannot be written.
//
// Writing replaces the value of each key in place (the first occurrence in the first matching
// section), or adds the key at the end of the section, or adds the section at the end of the file,
// or creates the file. All keys of one call go into one new version of the file: it is written to
// a temporary file of an unpredictable name in the same folder, synced, renamed over the old one
// and the folder synced, so the file is only ever seen whole, with all the keys or with none. A new
// file's mode is 0666 less the umask; a replaced file keeps its mode. Temporary files that a write
// killed half way left behind are removed by the next write once they are a minute old. A value
// that would not read back as written (blanks or tabs at either end, a pair of enclosing quotes, a
// CR at the end) is written inside double quotes, so it does. IniWriteError is thrown, and the
// file left as it was, for a line feed in a value, a section or a key (the format cannot hold it;
// nor can a name hold a CR), a file that is read-only (no write permission bit at all, which holds
// for root too), a refused file, a folder where the file cannot be written, and any other I/O
// failure.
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
