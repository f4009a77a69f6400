#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

// Where the user running this process stands with a group, for advice that depends on it.
enum class GroupStanding {
    Member,        // the process acts with the group's rights (root counts as one)
    AfterNewLogin, // the account is in the group in the group database, but this session began
                   // before it was added: a running session keeps the groups it began with
    NotListed,     // the account is not in the group
};

GroupStanding StandingIn(gid_t group);

// The group's name from the group database; its number when it has none.
std::string GroupName(gid_t group);

// The name of the account running this process; its number when the database has none.
std::string UserName();

// The words for a user's standing with a group, shared by every message that advises on it (the
// port's error line, doctor, the window's close box), so that they all say the same thing.
// "USER was added to group GROUP after this session began; a running session keeps its old groups"
std::string SessionPredatesGroupText(const std::string& user, const std::string& group);
// What ends that: a new session.
inline constexpr const char* NewLoginRemedy = "log out and in again";
// How the administrator lists a user in a group: "sudo adduser USER GROUP".
std::string JoinGroupCommand(const std::string& user, const std::string& group);

} // namespace platform
