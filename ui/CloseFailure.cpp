#include "CloseFailure.h"

#include "ExecutablePath.h"
#include "Texts.h"
#include "UserFolders.h"

#include <cerrno>

namespace {

// A path as it is typed into a shell: quoted where it holds more than plain characters.
std::string ShellWord(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijk"
                                            "lmnopqrstuvwxyz0123456789/._+-") == std::string::npos;
    if (plain)
        return text;
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The command that puts back what the package installed, the settings folder among it (its
// postinst gives the folder to group lp again). The name is the package's (packaging/).
constexpr const char* ReinstallCommand = "sudo apt-get install --reinstall korvan12";

// The folder that holds the file tried, as a message names it: without its '/'.
std::string FolderText(const platform::IniWriteError& error) {
    std::string folder = platform::FolderOf(error.File());
    if (folder.size() > 1)
        folder.pop_back(); // its '/'
    return folder.empty() ? std::string(".") : folder;
}

// What to do about a write the system refused for lack of permission.
std::string PermissionRemedy(const platform::IniWriteError& error, const TCloser& closer) {
    const std::string file = ShellWord(error.File());
    if (!error.SharedGroup())
        return "Ask the owner of " + FolderText(error) + " to let you write there.";
    switch (closer.Standing) {
    case platform::GroupStanding::NotListed:
        return "Settings that the bench's operators share can be stored only by members of group " +
               closer.Group + ": ask the administrator to add you to it (" +
               platform::JoinGroupCommand(closer.User, closer.Group) + "), then " +
               platform::NewLoginRemedy + ".";
    case platform::GroupStanding::AfterNewLogin:
        return platform::SessionPredatesGroupText(closer.User, closer.Group) + ": " +
               platform::NewLoginRemedy + ".";
    case platform::GroupStanding::Member:
        break;
    }
    // A member, yet refused: the file itself keeps the group out, by its group or by its mode
    // alone.
    if (closer.Found.FileInGroup)
        return "The file's owner or the administrator can give the group its permission back: sudo "
               "chmod 0664 " +
               file;
    return "The file's owner or the administrator can give it back to the group: sudo chgrp " +
           closer.Group + " " + file + " && sudo chmod 0664 " + file;
}

// What to do when a name the close needed was not there. Its folder gone: removed by hand, and the
// package makes it. Its folder there: what went missing is the new file, between its making and its
// rename, which only another program that may write the folder can have done.
std::string MissingRemedy(const platform::IniWriteError& error, const TCloser& closer) {
    if (closer.Found.FolderThere)
        return "Another program moved the new file away before it took the settings file's name; "
               "the next close writes it again.";
    return "The folder " + FolderText(error) +
           " is gone; reinstalling the package makes it again: " + ReinstallCommand;
}

} // namespace

TCloser TCloser::Of(const platform::IniWriteError& error) {
    TCloser closer{platform::UserName(), {}, platform::GroupStanding::Member, {}};
    if (error.SharedGroup()) {
        closer.Group = platform::GroupName(*error.SharedGroup());
        closer.Standing = platform::StandingIn(*error.SharedGroup());
    }
    // With its '/', so that a link to the folder is followed.
    const std::string folder = platform::FolderOf(error.File());
    const platform::PathEntry holder = platform::EntryAt(folder.empty() ? "./" : folder);
    closer.Found.FolderThere = holder.Exists;
    closer.Found.OwnFolder = holder.Folder && holder.UsersOwn && !error.SharedGroup();
    const platform::PathEntry file = platform::EntryAt(error.File());
    closer.Found.FileInGroup =
        file.Exists && !file.Folder && error.SharedGroup() && file.Group == *error.SharedGroup();
    return closer;
}

std::string CloseFailureDetails(const platform::IniWriteError& error, const TCloser& closer) {
    using Refusal = platform::IniWriteError::Refusal;
    const std::string file = ShellWord(error.File());
    std::string remedy;
    switch (error.Rule()) {
    case Refusal::None:
        if (error.Code() == EACCES || error.Code() == EPERM)
            remedy = PermissionRemedy(error, closer);
        else if (error.Code() == ENOENT)
            remedy = MissingRemedy(error, closer);
        break;
    case Refusal::ReadOnly:
        remedy = "Someone made it read-only on purpose; its owner or the administrator can make it "
                 "writable again: chmod ug+w " +
                 file;
        break;
    case Refusal::FolderUnderName:
        remedy = closer.Found.OwnFolder
                     ? "It stands in a folder of your own: after a look at what it holds, remove "
                       "it: rm -r " +
                           file
                     : "Only the administrator should remove it, after a look at what it holds: "
                       "sudo rm -r " +
                           file;
        break;
    case Refusal::Replaced:
        remedy = "The next close replaces what stands there now.";
        break;
    case Refusal::LineBreak:
        break;
    }
    std::string details = "File: " + error.File() + "\n" + WithFullStop(error.Reason());
    if (!remedy.empty())
        details += "\n\n" + remedy;
    return details;
}
