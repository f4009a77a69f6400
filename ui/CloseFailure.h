#pragma once

#include "GroupMembership.h"
#include "IniFile.h"

#include <string>

// Who closes the window, as far as the advice for a failed close depends on it: the account's name
// and its standing with the group of a shared settings folder.
struct TCloser {
    std::string User;
    std::string Group;
    platform::GroupStanding Standing = platform::GroupStanding::Member;

    // This process's user, with the group the error names (when the file lies in a shared folder).
    static TCloser Of(const platform::IniWriteError& error);
};

// What the error box of a failed close adds below its message: the file that was tried (the target
// of the link beside an installed program), why it could not be written, and what to do about it
// where something can be done.
std::string CloseFailureDetails(const platform::IniWriteError& error, const TCloser& closer);
