#pragma once

// Tests that need a second user: a throwaway account, made when the tests run as root and removed
// afterwards, and a way to run a piece of a test as that user in a child process.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class ThrowawayUser {
public:
    // Every account of this kind is named by the process that made it, so two runs at once never
    // meet, and one left by a run that was killed is removed by the next.
    static constexpr const char* Prefix = "k12test-";

    ThrowawayUser() {
        RemoveLeftovers();
        Name = Prefix + std::to_string(getpid());
        Run("useradd --system --no-create-home --user-group --shell /usr/sbin/nologin " + Name);
        if (const passwd* account = getpwnam(Name.c_str())) {
            Uid = account->pw_uid;
            Gid = account->pw_gid;
        }
    }
    ~ThrowawayUser() {
        if (Uid != 0)
            Run("userdel " + Name);
    }
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;

    bool Made() const { return Uid != 0; }

    // Runs what as this user, with the given supplementary groups, in a child process, and gives
    // back the text it returned (or why it could not run).
    std::string Run(const std::vector<gid_t>& groups,
                    const std::function<std::string()>& what) const {
        int channel[2];
        if (pipe(channel) != 0)
            return "no pipe";
        const pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            std::string result;
            if (setgroups(groups.size(), groups.data()) != 0 || setgid(Gid) != 0 ||
                setuid(Uid) != 0)
                result = "cannot become the user";
            else
                try {
                    result = what();
                } catch (const std::exception& error) {
                    result = std::string("threw: ") + error.what();
                }
            [[maybe_unused]] const ssize_t put = write(channel[1], result.data(), result.size());
            _exit(0);
        }
        close(channel[1]);
        std::string result;
        char buffer[4096];
        for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
            result.append(buffer, static_cast<std::size_t>(got));
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        return result;
    }

    std::string Name;
    uid_t Uid = 0;
    gid_t Gid = 0;

private:
    static void Run(const std::string& command) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
            ADD_FAILURE() << "failed: " << command;
    }

    static void RemoveLeftovers() {
        std::vector<std::string> names;
        setpwent();
        while (const passwd* account = getpwent()) {
            const std::string name = account->pw_name;
            const std::string number = name.substr(0, std::string(Prefix).size()) == Prefix
                                           ? name.substr(std::string(Prefix).size())
                                           : "";
            if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
                continue;
            if (kill(static_cast<pid_t>(std::stol(number)), 0) != 0 && errno == ESRCH)
                names.push_back(name);
        }
        endpwent();
        for (const std::string& name : names)
            Run("userdel " + name);
    }
};

// The one throwaway account of a test program, made when first asked for and removed when the
// program ends: an account's name is the process's, so two in one program would clash.
inline ThrowawayUser& ProgramsThrowawayUser() {
    static ThrowawayUser user;
    return user;
}

// The group of the printer ports and of the bench's shared settings.
inline gid_t PrinterGroup() {
    const group* lp = getgrnam("lp");
    return lp != nullptr ? lp->gr_gid : 7;
}
