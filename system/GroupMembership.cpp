#include "GroupMembership.h"

#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

GroupStanding StandingIn(gid_t group) {
    if (geteuid() == 0 || getegid() == group)
        return GroupStanding::Member;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    if (std::find(groups.begin(), groups.end(), group) != groups.end())
        return GroupStanding::Member;

    const passwd* account = getpwuid(getuid());
    if (account == nullptr)
        return GroupStanding::NotListed;
    if (account->pw_gid == group)
        return GroupStanding::AfterNewLogin;
    std::vector<gid_t> listed(32);
    int listedCount = static_cast<int>(listed.size());
    while (getgrouplist(account->pw_name, account->pw_gid, listed.data(), &listedCount) < 0) {
        listed.resize(static_cast<std::size_t>(listedCount) > listed.size()
                          ? static_cast<std::size_t>(listedCount)
                          : listed.size() * 2);
        listedCount = static_cast<int>(listed.size());
    }
    listed.resize(static_cast<std::size_t>(listedCount));
    return std::find(listed.begin(), listed.end(), group) != listed.end()
               ? GroupStanding::AfterNewLogin
               : GroupStanding::NotListed;
}

std::string GroupName(gid_t group) {
    const struct group* entry = getgrgid(group);
    return entry != nullptr ? entry->gr_name : std::to_string(group);
}

std::string UserName() {
    const passwd* account = getpwuid(getuid());
    return account != nullptr ? account->pw_name : std::to_string(getuid());
}

std::string SessionPredatesGroupText(const std::string& user, const std::string& group) {
    return user + " was added to group " + group +
           " after this session began; a running session keeps its old groups";
}

std::string JoinGroupCommand(const std::string& user, const std::string& group) {
    return "sudo adduser " + user + " " + group;
}

} // namespace platform
