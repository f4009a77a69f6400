// The account databases every question about a user's groups goes through: the system's name
// service, and a list of the caller's own standing in for a directory.
#include "GroupMembership.h"

#include <algorithm>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using platform::AccountList;
using platform::GroupStanding;

bool Has(const std::vector<gid_t>& groups, gid_t group) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Account and group 0 are root's on every Linux system; the name service answers for them as it
// would for a directory's.
TEST(NameService, AnswersForTheSystemsAccountsAndNotForOthers) {
    const platform::AccountDatabase& accounts = platform::NameService();
    EXPECT_EQ(accounts.AccountName(0), "root");
    EXPECT_EQ(accounts.GroupName(0), "root");
    EXPECT_EQ(accounts.GroupId("root"), 0u);
    EXPECT_TRUE(Has(accounts.GroupsAtLogin("root"), 0)) << "the primary group counts";

    EXPECT_EQ(accounts.GroupId("korvan-no-such-group"), std::nullopt);
    EXPECT_TRUE(accounts.GroupsAtLogin("korvan-no-such-account").empty());
    EXPECT_EQ(platform::GroupName(4000000000u, accounts), "4000000000") << "the number instead";
}

TEST(AccountList, ListsAMemberFromItsPrimaryGroupOrTheGroupsMembers) {
    AccountList accounts;
    accounts.AddAccount("ana", 1000, 1000);
    accounts.AddAccount("bo", 1001, 7);
    accounts.AddGroup("ana", 1000);
    accounts.AddGroup("lp", 7, {"ana"});
    accounts.AddGroup("dialout", 20, {"bo", "ana"});

    EXPECT_EQ(accounts.GroupsAtLogin("ana"), (std::vector<gid_t>{1000, 7, 20}));
    EXPECT_EQ(accounts.GroupsAtLogin("bo"), (std::vector<gid_t>{7, 20})) << "lp once";
    EXPECT_TRUE(accounts.GroupsAtLogin("cy").empty()) << "no such account";
    EXPECT_EQ(accounts.AccountName(1001), "bo");
    EXPECT_EQ(accounts.AccountName(1002), std::nullopt);
    EXPECT_EQ(accounts.GroupId("lp"), 7u);

    accounts.AddGroup("lp", 7); // replaced: ana taken out
    EXPECT_EQ(accounts.GroupsAtLogin("ana"), (std::vector<gid_t>{1000, 20}));
    accounts.RemoveGroup("dialout");
    EXPECT_EQ(accounts.GroupName(20), std::nullopt);
    EXPECT_EQ(accounts.GroupsAtLogin("ana"), (std::vector<gid_t>{1000}));
}

const char* Name(GroupStanding standing) {
    switch (standing) {
    case GroupStanding::Member:
        return "member";
    case GroupStanding::AfterNewLogin:
        return "after a new login";
    case GroupStanding::NotListed:
        break;
    }
    return "not listed";
}

// What an ordinary user (not root, who counts as a member of every group) is told: run in a child
// process that drops to uid and gid 60123 with no other group when the test runs as root.
std::string AsOrdinaryUser(const std::function<std::string()>& what) {
    if (geteuid() != 0)
        return what();
    int channel[2];
    if (pipe(channel) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const std::string result =
            setgroups(0, nullptr) == 0 && setgid(60123) == 0 && setuid(60123) == 0
                ? what()
                : "cannot become an ordinary user";
        [[maybe_unused]] const ssize_t put = write(channel[1], result.data(), result.size());
        _exit(0);
    }
    close(channel[1]);
    std::string result;
    char buffer[512];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return result;
}

// A group this process does not have: the account listed in it by the databases asked (and by
// nothing else) is told to log in again, an account not listed is told it is not in it.
TEST(GroupStanding, ComesFromTheDatabasesAsked) {
    EXPECT_EQ(AsOrdinaryUser([] {
                  std::vector<gid_t> held(
                      static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
                  held.resize(static_cast<std::size_t>(
                      std::max(getgroups(static_cast<int>(held.size()), held.data()), 0)));
                  gid_t absent = 54321;
                  while (absent == getegid() || Has(held, absent))
                      ++absent;

                  AccountList accounts;
                  const std::string me = "korvan-test-user";
                  accounts.AddAccount(me, getuid(), getgid());
                  std::string told = Name(platform::StandingIn(absent, accounts));
                  accounts.AddGroup("lab", absent, {me});
                  told += std::string(", ") + Name(platform::StandingIn(absent, accounts));
                  told += std::string(", ") + Name(platform::StandingIn(getegid(), accounts));
                  return told + ", " + platform::UserName(accounts);
              }),
              "not listed, after a new login, member, korvan-test-user");
}

} // namespace
