#pragma once

// What stands under the name of a file that is about to be written, and the one set of rules every
// writer of a file keeps: the settings file, the live view's exports, the command line's pictures.

#include "FileHandle.h"
#include "ReplaceFile.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// Why a file was not written: the system's error number and its text, or 0 and the words of the
// rule that refused it.
struct FileRefusal {
    enum class Rule {
        None,          // the system refused; Code says why
        UntrustedLink, // a link in a folder that someone else could have put it in
        NotRegular,    // a FIFO, a device or a socket stands under the name
        Folder,        // a folder stands under the name
        ReadOnly,      // the file has no write permission bit
        Replaced,      // the name held another entry than the file written once it was renamed
    };
    int Code = 0;
    Rule Refused = Rule::None;
    std::string Reason;
    // The group of the folder that holds the name when it is shared by one, once it was looked at.
    std::optional<gid_t> SharedGroup;
};

// What a write does with an entry under the name that nobody may rely on: a link someone else could
// have planted, a FIFO, a device, a socket.
enum class PlantedEntry {
    // The name is the program's own, in a folder others may write (the bench's shared settings):
    // the rename replaces the entry, so that nobody can keep the file from being stored.
    Replace,
    // The user chose the name: what they did not expect there is left alone and refused.
    Refuse,
};

// What a link that cannot be trusted does on a lookup.
enum class LinkPolicy {
    Refuse, // refused (FileRefusal::Rule::UntrustedLink): a read takes nothing from it
    Stop,   // the link itself is the entry found; the write decides
};

// A name in an open folder, the trusted links that led to it followed: the folder cannot be swapped
// underneath while the name is looked at.
struct FileTarget {
    FileHandle Folder;
    std::string Name;
    // The path of the name reached, for messages: the path given with its trusted links followed.
    std::string Path;
    struct stat Status {}; // what the name held when it was looked at, without following a link
    bool Exists = false;
    bool Untrusted = false; // a link that is not followed (LinkPolicy::Stop)
    bool Linked = false;    // reached through a trusted link
    // The folder's group when it is shared by one (setgid and writable by the group).
    std::optional<gid_t> SharedGroup;
};

// Finds what path names. A symbolic link is followed only when the folder holding it can be written
// by its owner alone and that owner is root or the running user: nobody else could have put it
// there. Throws FileRefusal (and then tried is the path reached so far).
FileTarget LocateFile(const std::string& path, LinkPolicy untrusted, std::string& tried);

// Finds where path is written, and refuses what no write may replace: a folder under the name and a
// file without any write permission bit (root too: the mark is the owner's word, not a permission
// the system checks for root). A link that cannot be trusted, a FIFO, a device or a socket is
// refused with PlantedEntry::Refuse; with Replace it is left for the rename to replace, but for
// what a trusted link leads to in a folder only its owner can write (that owner chose it). Throws
// FileRefusal.
FileTarget FindWriteTarget(const std::string& path, PlantedEntry planted, std::string& tried);

// Puts content under the target's name by ReplaceFile (never through what stands there). The file
// keeps the read and write bits of the regular file it replaces; in a shared folder it is 0664 with
// the folder's group whatever the umask, so the next member can write it again; otherwise it is
// 0666 less the umask; never a set-id, sticky or execute bit. Throws FileRefusal; returns the error
// of syncing the folder after the rename, 0 when it was synced.
int ReplaceTarget(const FileTarget& target, std::string_view content);
// The same with the content written piece by piece (ReplaceFile.h's ContentWriter).
int ReplaceTarget(const FileTarget& target, const ContentWriter& write);

// A file the user named (an export, a picture), found and written by the rules above with every
// planted entry refused: empty when it was written, else "cannot write PATH: why". A failed sync of
// the folder after the rename is no failure: the file is there.
std::string WriteUserFile(const std::string& path, std::string_view content);
std::string WriteUserFile(const std::string& path, const ContentWriter& write);

// Why WriteUserFile would refuse path, before anything is made (empty: nothing stands in the way
// that can be seen now); the words only, without the path.
std::string UserFileProblem(const std::string& path);

} // namespace platform
