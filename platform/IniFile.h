#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

// A write to the settings file could not be made. what() is "Unable to write to <full path>".
class IniWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An initialisation file ("[Section]" headers, "key=value" lines), read and written one key at a
// time. Texts are byte strings. Only the key written changes; every other line of the file stays
// byte for byte where it was, so operators' comments, other sections and foreign keys survive.
//
// Reading never fails: a missing or unreadable file, a missing section or key all give the default.
// Section and key names match whatever their letter case; blanks and tabs around names and values
// are not part of them; one pair of enclosing double or single quotes is taken off a value; a value
// is at most 2047 bytes and a longer one is read as its first 2047. Lines may end in LF or CR LF.
// Lines whose first non-blank character is ';' are comments. Where a section or a key appears
// twice, the first one counts.
//
// Writing replaces the value of the key in place (the first occurrence in the first matching
// section), or adds the key at the end of the section, or adds the section at the end of the file,
// or creates the file. The new content goes to a temporary file in the same folder, which is then
// renamed over the old one, so the file is never seen half-written; the old file's permissions are
// kept. A value that would not read back as written (blanks or tabs at either end, or a pair of
// enclosing quotes) is written inside double quotes, so it does. IniWriteError is thrown, and the
// file left as it was, for a value holding a line break (the format cannot hold it), a file that
// is read-only (no write permission bit at all, which holds for root too), a folder where the file
// cannot be written, and any other I/O failure.
class IniFile {
public:
    explicit IniFile(std::string path) : FilePath(std::move(path)) {}

    const std::string& Path() const { return FilePath; }

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    void WriteString(const std::string& section, const std::string& key, const std::string& value);

private:
    std::string FilePath;
};

} // namespace platform
