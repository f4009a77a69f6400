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

} // namespace platform
