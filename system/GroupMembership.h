#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// The account and group databases, as every question about a user's groups asks them. The system's
// (NameService) goes through the name service switch, so that an account or a membership kept in
// a directory (LDAP, SSSD) counts as one in /etc/passwd or /etc/group does; tests hand in a list
// of their own (AccountList).
class AccountDatabase {
public:
    virtual ~AccountDatabase() = default;

    virtual std::optional<std::string> AccountName(uid_t account) const = 0;
    virtual std::optional<std::string> GroupName(gid_t group) const = 0;
    virtual std::optional<gid_t> GroupId(const std::string& name) const = 0;
    // Every group the account is in from its next login, its primary group among them; nothing
    // for an account the database does not know.
    virtual std::vector<gid_t> GroupsAtLogin(const std::string& account) const = 0;
};

// The system's databases: getpwuid_r, getgrgid_r, getgrnam_r, getpwnam_r and getgrouplist.
const AccountDatabase& NameService();

// Accounts and groups listed by the caller, and nothing else.
class AccountList final : public AccountDatabase {
public:
    void AddAccount(const std::string& name, uid_t id, gid_t primaryGroup);
    // A group with its listed members; a group of that name or number is replaced.
    void AddGroup(const std::string& name, gid_t id, std::vector<std::string> members = {});
    void RemoveGroup(const std::string& name);

    std::optional<std::string> AccountName(uid_t account) const override;
    std::optional<std::string> GroupName(gid_t group) const override;
    std::optional<gid_t> GroupId(const std::string& name) const override;
    std::vector<gid_t> GroupsAtLogin(const std::string& account) const override;

private:
    struct Account {
        std::string Name;
        uid_t Id = 0;
        gid_t PrimaryGroup = 0;
    };
    struct Group {
        std::string Name;
        gid_t Id = 0;
        std::vector<std::string> Members;
    };
    std::vector<Account> Accounts;
    std::vector<Group> Groups;
};

// Where the user running this process stands with a group, for advice that depends on it.
enum class GroupStanding {
    Member,        // the process acts with the group's rights (root counts as one)
    AfterNewLogin, // the account is in the group in the group database, but this session began
                   // before it was added: a running session keeps the groups it began with
    NotListed,     // the account is not in the group
};

GroupStanding StandingIn(gid_t group, const AccountDatabase& accounts = NameService());

// The group's name from the group database; its number when it has none.
std::string GroupName(gid_t group, const AccountDatabase& accounts = NameService());

// The name of the account running this process; its number when the database has none.
std::string UserName(const AccountDatabase& accounts = NameService());

// The words for a user's standing with a group, shared by every message that advises on it (the
// port's error line, doctor, the window's close box), so that they all say the same thing.
// "USER was added to group GROUP after this session began; a running session keeps its old groups"
std::string SessionPredatesGroupText(const std::string& user, const std::string& group);
// What ends that: a new session.
inline constexpr const char* NewLoginRemedy = "log out and in again";
// How the administrator lists a user in a group: "sudo adduser USER GROUP".
std::string JoinGroupCommand(const std::string& user, const std::string& group);

} // namespace platform
