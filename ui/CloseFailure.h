#pragma once

#include "GroupMembership.h"
#include "IniFile.h"

#include <string>

// Who closes the window, as far as the advice for a failed close depends on it: the account's name
// and its standing with the group of a shared settings folder; and what the close left behind.
struct TCloser {
    // What stands after the failure: the same error has different causes, told apart by it.
    struct TFound {
        bool FolderThere = true;  // the folder that holds the file tried
        bool OwnFolder = false;   // that folder is the user's own (their configuration folder, a
                                  // private install): not root's, not shared
        bool FileInGroup = false; // the file tried already has the shared folder's group
    };

    std::string User;
    std::string Group;
    platform::GroupStanding Standing = platform::GroupStanding::Member;
    TFound Found;

    // This process's user, with the group the error names (when the file lies in a shared folder),
    // and what stands at the file tried and its folder now.
    static TCloser Of(const platform::IniWriteError& error);
};

// What the error box of a failed close adds below its message: the file that was tried (the target
// of the link beside an installed program), why it could not be written, and what to do about it
// where something can be done.
std::string CloseFailureDetails(const platform::IniWriteError& error, const TCloser& closer);
