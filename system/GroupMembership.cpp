/*
 * Works out whether the current process holds a group and, if not, whether a new login would give
 * it. StandingIn looks first at the ids the process itself carries and turns to an AccountDatabase
 * only when the group is not among them. That database is either the system's, reached through
 * NameService, or an AccountList filled by its caller; both answer an unknown name or number with
 * an empty result. The functions at the end turn ids and names into text for the user.
 */
#include "GroupMembership.h"

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace {

// Each query captures an empty optional that Visit fills only when an entry is found, so a failed
// lookup and a missing entry look the same to the caller. The names are copied out inside the
// callback because the entry points into Visit's buffer.
class SystemAccounts final : public AccountDatabase {
public:
    std::optional<std::string> AccountName(uid_t account) const override {
        std::optional<std::string> name;
        Visit<passwd>([account](passwd* e, char* b, std::size_t n,
                                passwd** f) { return getpwuid_r(account, e, b, n, f); },
                      [&name](const passwd& e) { name = e.pw_name; });
        return name;
    }
    std::optional<std::string> GroupName(gid_t group) const override {
        std::optional<std::string> name;
        Visit<struct group>([group](struct group* e, char* b, std::size_t n,
                                    struct group** f) { return getgrgid_r(group, e, b, n, f); },
                            [&name](const struct group& e) { name = e.gr_name; });
        return name;
    }
    std::optional<gid_t> GroupId(const std::string& name) const override {
        std::optional<gid_t> id;
        Visit<struct group>(
            [&name](struct group* e, char* b, std::size_t n, struct group** f) {
                return getgrnam_r(name.c_str(), e, b, n, f);
            },
            [&id](const struct group& e) { id = e.gr_gid; });
        return id;
    }
    std::vector<gid_t> GroupsAtLogin(const std::string& account) const override {
        // getgrouplist has to be told the primary group, so the account entry is looked up first;
        // an unknown account ends here with no groups.
        std::optional<gid_t> primary;
        Visit<passwd>([&account](passwd* e, char* b, std::size_t n,
                                 passwd** f) { return getpwnam_r(account.c_str(), e, b, n, f); },
                      [&primary](const passwd& e) { primary = e.pw_gid; });
        if (!primary)
            return {};
        std::vector<gid_t> groups(32);
        int count = static_cast<int>(groups.size());
        while (getgrouplist(account.c_str(), *primary, groups.data(), &count) < 0) {
            // count is the number needed now; a group added meanwhile makes it grow again.
            groups.resize(std::max(static_cast<std::size_t>(count), groups.size() * 2));
            count = static_cast<int>(groups.size());
        }
        // On success count is the number of groups found, so 5 groups in the 32 slots leave a
        // vector of 5.
        groups.resize(static_cast<std::size_t>(std::max(count, 0)));
        return groups;
    }

private:
    // Runs lookup and hands the entry found to use while its buffer lives. The buffer grows while
    // the entry does not fit (ERANGE), as a directory's group with many members may not.
    template <typename Entry, typename Lookup, typename Use>
    static void Visit(Lookup lookup, Use use) {
        std::vector<char> buffer(1024);
        for (;;) {
            // Entry and found start afresh on each try, since resizing the buffer may move the
            // strings a former try pointed to.
            Entry entry{};
            Entry* found = nullptr;
            const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
            // Doubling from 1 KiB stops at 16 MiB; an entry that still does not fit is then
            // treated as not found.
            if (error == ERANGE && buffer.size() < (std::size_t{1} << 24)) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            // The lookup functions return 0 with a null result when there is no such entry, so
            // both are tested.
            if (error == 0 && found != nullptr)
                use(*found);
            return;
        }
    }
};

} // namespace

const AccountDatabase& NameService() {
    // Built on the first call and kept until the program exits, so callers may hold the reference.
    static const SystemAccounts accounts;
    return accounts;
}

void AccountList::AddAccount(const std::string& name, uid_t id, gid_t primaryGroup) {
    Accounts.push_back({name, id, primaryGroup});
}

void AccountList::AddGroup(const std::string& name, gid_t id, std::vector<std::string> members) {
    // Name and id each stay unique, so one call can remove two groups: with a/1 and b/2 listed,
    // adding a/2 leaves only a/2.
    Groups.erase(std::remove_if(Groups.begin(), Groups.end(),
                                [&](const Group& g) { return g.Name == name || g.Id == id; }),
                 Groups.end());
    Groups.push_back({name, id, std::move(members)});
}

void AccountList::RemoveGroup(const std::string& name) {
    Groups.erase(std::remove_if(Groups.begin(), Groups.end(),
                                [&](const Group& g) { return g.Name == name; }),
                 Groups.end());
}

std::optional<std::string> AccountList::AccountName(uid_t account) const {
    for (const Account& a : Accounts)
        if (a.Id == account)
            return a.Name;
    return std::nullopt;
}

std::optional<std::string> AccountList::GroupName(gid_t group) const {
    for (const Group& g : Groups)
        if (g.Id == group)
            return g.Name;
    return std::nullopt;
}

std::optional<gid_t> AccountList::GroupId(const std::string& name) const {
    for (const Group& g : Groups)
        if (g.Name == name)
            return g.Id;
    return std::nullopt;
}

std::vector<gid_t> AccountList::GroupsAtLogin(const std::string& account) const {
    const auto found = std::find_if(Accounts.begin(), Accounts.end(),
                                    [&](const Account& a) { return a.Name == account; });
    if (found == Accounts.end())
        return {};
    // The primary group comes from the account, not from a member list, and is skipped below so
    // that it appears once.
    std::vector<gid_t> groups{found->PrimaryGroup};
    for (const Group& g : Groups)
        if (g.Id != found->PrimaryGroup &&
            std::find(g.Members.begin(), g.Members.end(), account) != g.Members.end())
            groups.push_back(g.Id);
    return groups;
}

GroupStanding StandingIn(gid_t group, const AccountDatabase& accounts) {
    // The effective group is tested by itself because getgroups need not include it. Effective
    // root counts as a member of every group.
    if (geteuid() == 0 || getegid() == group)
        return GroupStanding::Member;
    // The first call only asks for the number of groups; a failure gives -1, which is taken as 0
    // here and after the second call.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    if (std::find(groups.begin(), groups.end(), group) != groups.end())
        return GroupStanding::Member;

    // From here the question is what the accounts say of the real user, not what this process
    // holds.
    const auto name = accounts.AccountName(getuid());
    if (!name)
        return GroupStanding::NotListed;
    const std::vector<gid_t> listed = accounts.GroupsAtLogin(*name);
    return std::find(listed.begin(), listed.end(), group) != listed.end()
               ? GroupStanding::AfterNewLogin
               : GroupStanding::NotListed;
}

std::string GroupName(gid_t group, const AccountDatabase& accounts) {
    // A group without a name is shown by its number, such as "7".
    return accounts.GroupName(group).value_or(std::to_string(group));
}

std::string UserName(const AccountDatabase& accounts) {
    return accounts.AccountName(getuid()).value_or(std::to_string(getuid()));
}

std::string SessionPredatesGroupText(const std::string& user, const std::string& group) {
    return user + " was added to group " + group +
           " after this session began; a running session keeps its old groups";
}

std::string JoinGroupCommand(const std::string& user, const std::string& group) {
    return "sudo adduser " + user + " " + group;
}

} // namespace platform
