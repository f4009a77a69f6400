// One fault, one sentence: with no module at the address, korvan12-cli's read, write and selftest,
// korvan12-scpi's error queue and its log, and korvan12-scope's status line each say it in the same
// words; a voltage the output range cannot give is refused in the same words by the command line,
// the server and the live view. Each program is driven as its user drives it (a command line, a
// client on a loopback socket, keys in the window) on the simulated bench, whose one module is at
// LPT1 address 144: address 148 has none, and every register there reads 255.
#include "ScopeWindow.h"
#include "SimulatedPort.h"
#include "Source.h"
#include "Tester.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The sentence, written out: no program's code makes it here.
const std::string NoModule =
    "no module answers at LPT1 address 148 (identification byte 255, not 244)";

using TClock = std::chrono::steady_clock;

// A program run to its end: its exit status and all it wrote. A program still running after a
// minute is killed and the run fails.
struct TRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

TRun RunProgram(const std::vector<std::string>& arguments) {
    TRun run;
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    std::array<pollfd, 2> waits{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
    std::string* texts[2] = {&run.Out, &run.Err};
    const auto end = TClock::now() + std::chrono::minutes(1);
    int open = 2;
    while (open > 0 && TClock::now() < end) {
        if (poll(waits.data(), waits.size(), 1000) < 0 && errno != EINTR)
            break;
        for (std::size_t i = 0; i < waits.size(); ++i) {
            if (waits[i].fd < 0 || waits[i].revents == 0)
                continue;
            char chunk[4096];
            const ssize_t got = read(waits[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                texts[i]->append(chunk, static_cast<std::size_t>(got));
            } else {
                close(waits[i].fd);
                waits[i].fd = -1;
                --open;
            }
        }
    }
    if (open > 0)
        kill(pid, SIGKILL);
    for (const pollfd& wait : waits)
        if (wait.fd >= 0)
            close(wait.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    run.Status = open == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// korvan12-scpi --sim on a free loopback port, with the module address given; its log read up to
// the line that says it serves.
class TServer {
public:
    explicit TServer(const std::string& address) {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0)
            return;
        Pid = fork();
        if (Pid == 0) {
            dup2(err[1], STDERR_FILENO);
            execl(KORVAN_SCPI_PROGRAM, KORVAN_SCPI_PROGRAM, "--sim", "--address", address.c_str(),
                  "--listen", "127.0.0.1:0", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(err[1]);
        Err = err[0];
        const auto end = TClock::now() + std::chrono::seconds(30);
        while (Log.find("serving") == std::string::npos && TClock::now() < end) {
            pollfd wait{Err, POLLIN, 0};
            if (poll(&wait, 1, 1000) <= 0)
                continue;
            char chunk[4096];
            const ssize_t got = read(Err, chunk, sizeof chunk);
            if (got <= 0)
                break;
            Log.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ~TServer() {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
        }
        if (Err >= 0)
            close(Err);
        if (Socket >= 0)
            close(Socket);
    }
    TServer(const TServer&) = delete;
    TServer& operator=(const TServer&) = delete;

    // The log's line that holds text; empty when there is none.
    std::string LogLine(const std::string& text) const {
        const std::size_t at = Log.find(text);
        if (at == std::string::npos)
            return {};
        const std::size_t start = Log.rfind('\n', at);
        const std::size_t stop = Log.find('\n', at);
        return Log.substr(start == std::string::npos ? 0 : start + 1,
                          stop == std::string::npos
                              ? std::string::npos
                              : stop - (start == std::string::npos ? 0 : start + 1));
    }

    // Sends the messages, one line each, and gives the answers of the queries among them, a line
    // each; "no answer" where one did not come within 10 s.
    std::string Ask(const std::vector<std::string>& messages) {
        if (Socket < 0 && !Connect())
            return "no connection";
        std::size_t queries = 0;
        for (const std::string& message : messages) {
            const std::string line = message + '\n';
            if (send(Socket, line.data(), line.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(line.size()))
                return "not sent";
            if (message.find('?') != std::string::npos)
                ++queries;
        }
        std::string answers;
        for (std::size_t i = 0; i < queries; ++i)
            answers += NextAnswer() + '\n';
        return answers;
    }

private:
    std::string NextAnswer() {
        const auto end = TClock::now() + std::chrono::seconds(10);
        while (Answers.find('\n') == std::string::npos && TClock::now() < end) {
            pollfd wait{Socket, POLLIN, 0};
            if (poll(&wait, 1, 1000) <= 0)
                continue;
            char chunk[4096];
            const ssize_t got = recv(Socket, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            Answers.append(chunk, static_cast<std::size_t>(got));
        }
        const std::size_t feed = Answers.find('\n');
        if (feed == std::string::npos)
            return "no answer";
        std::string answer = Answers.substr(0, feed);
        Answers.erase(0, feed + 1);
        return answer;
    }

    bool Connect() {
        const std::string listening = LogLine("listening on 127.0.0.1:");
        const std::size_t colon = listening.rfind(':');
        if (colon == std::string::npos)
            return false;
        Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port =
            htons(static_cast<std::uint16_t>(std::stoi(listening.substr(colon + 1))));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(Socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    pid_t Pid = -1;
    int Err = -1;
    int Socket = -1;
    std::string Log;
    std::string Answers;
};

bool WaitFor(const std::function<bool()>& condition) {
    const auto end = TClock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (TClock::now() > end)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// korvan12-scope's window on the simulated bench at an address given, as --sim --address opens it.
class TScope {
public:
    explicit TScope(std::uint8_t address) : Tester(*Bench, "/nonexistent/korvan12-scope") {
        Tester.Choose({platform::Lpt::Lpt1, address, {}});
        Window = std::make_unique<TScopeWindow>(
            std::make_unique<TLocalSource>(Tester, TModuleSettings{}, 0.01), std::string());
        Window->show();
        Exposed = QTest::qWaitForWindowExposed(Window.get());
        Window->activateWindow();
        Active = QTest::qWaitForWindowActive(Window.get());
    }
    ~TScope() {
        Window->close();
        Window.reset();
    }
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

    // The controls beside the trace are made after its first paint.
    bool HasControls() const { return Window->findChild<QWidget*>(QStringLiteral("Panel")); }
    bool Running() const {
        return Window->SourceOf().Status().State == TSourceStatus::TState::Running;
    }
    std::string StatusLine() const {
        return Window->findChild<QLabel*>(QStringLiteral("HoldLabel"))->text().toStdString();
    }
    bool Exposed = false;
    bool Active = false;

    // Types volts into the output's voltage field and presses Enter, as an operator does.
    void TypeOutputVolts(const QString& volts) {
        QTest::keyClick(Window.get(), Qt::Key_T, Qt::AltModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), volts);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }

private:
    std::unique_ptr<platform::SimulatedPort> Bench = platform::MakeSimulatedBench();
    TTester Tester;
    std::unique_ptr<TScopeWindow> Window;
};

// Where each program says what it says: the text read there, after driving it as its user does.
struct TSaid {
    const char* Program;
    std::function<std::string()> Read;
    // What stands around the sentence there, each written out.
    std::string Before;
    std::string After;
};

void ExpectTheSentence(const std::vector<TSaid>& rows, const std::string& sentence) {
    for (const TSaid& row : rows) {
        SCOPED_TRACE(row.Program);
        const std::string said = row.Read();
        EXPECT_EQ(said, row.Before + sentence + row.After);
        EXPECT_NE(said.find(sentence), std::string::npos) << said;
    }
}

TEST(OneSentence, AMissingModuleIsToldAlikeByEveryProgram) {
    const std::string cli = KORVAN_CLI_PROGRAM;
    std::unique_ptr<TServer> server;
    const auto theServer = [&]() -> TServer& {
        if (!server)
            server = std::make_unique<TServer>("148");
        return *server;
    };
    const std::vector<TSaid> rows = {
        {"korvan12-cli read: standard error",
         [&] {
             const TRun run = RunProgram(
                 {cli, "read", "--sim", "--address", "148", "--samples", "2", "--interval", "0"});
             EXPECT_EQ(run.Status, 1);
             return run.Err;
         },
         "korvan12-cli: 2 of 2 samples without the identification byte: ", "\n"},
        {"korvan12-cli write: standard error",
         [&] {
             const TRun run = RunProgram({cli, "write", "--sim", "--address", "148", "2048"});
             EXPECT_EQ(run.Status, 1);
             EXPECT_EQ(run.Out, "");
             return run.Err;
         },
         "korvan12-cli: ", "\n"},
        {"korvan12-cli selftest: standard output",
         [&] {
             const TRun run = RunProgram({cli, "selftest", "--sim", "--address", "148"});
             EXPECT_EQ(run.Status, 1);
             EXPECT_EQ(run.Err, "");
             return run.Out;
         },
         "FAIL: ", ": every register reads 255, nothing drives the data lines\n"},
        {"korvan12-scpi: its log, on taking the port",
         [&] { return theServer().LogLine(" taken: "); },
         "LPT1 taken: ", "; serving, and commands report error 201 until one does"},
        {"korvan12-scpi: the error queue after a command that writes",
         [&] {
             return theServer().Ask({"INP B", "SYST:ERR?"});
         },
         "201,\"Module not answering;", "\"\n"},
        {"korvan12-scpi: the error queue after a measurement",
         [&] {
             return theServer().Ask({"MEAS?", "SYST:ERR?"});
         },
         // The measurement's own answer first: not a number, without a module.
         "9.910000E+37\n201,\"Module not answering;1 of 1 readings without the identification "
         "byte: ",
         "\"\n"},
        {"korvan12-scope: the status line",
         [&] {
             TScope scope(148);
             WaitFor([&] { return scope.StatusLine().find("goes on") != std::string::npos; });
             return scope.StatusLine();
         },
         "Holding LPT1 address 148: ", "; the trace goes on when it answers"},
    };
    ExpectTheSentence(rows, NoModule);
}

TEST(OneSentence, AVoltageTheRangeCannotGiveIsRefusedAlikeByEveryProgram) {
    // Within the 10 V the view's field takes, but beyond the count whose voltage is nearest.
    const std::string refused = "9.9990 V is outside the 10 V output range, -9.9894 V to 9.9942 V";
    const std::string cli = KORVAN_CLI_PROGRAM;
    const std::vector<TSaid> rows = {
        {"korvan12-cli write --volts: standard error",
         [&] {
             const TRun run = RunProgram({cli, "write", "--sim", "--volts", "9.999"});
             EXPECT_EQ(run.Status, 2);
             EXPECT_EQ(run.Out, "");
             return run.Err;
         },
         "korvan12-cli: ", "\n"},
        {"korvan12-scpi: the error queue",
         [&] {
             return TServer("144").Ask({"SOUR:VOLT 9.999", "SYST:ERR?", "SOUR:VOLT?"});
         },
         // Nothing was sent: the output stays at the 0 V of the reset.
         "-222,\"Data out of range;", "\"\n0.000000E+00\n"},
        {"korvan12-scope: the status line",
         [&] {
             TScope scope(144);
             EXPECT_TRUE(scope.Exposed && scope.Active);
             // The port taken and the module answering, as the operator sees it running.
             EXPECT_TRUE(WaitFor([&] { return scope.Running() && scope.HasControls(); }));
             scope.TypeOutputVolts(QStringLiteral("9.999"));
             WaitFor([&] { return scope.StatusLine().find("outside") != std::string::npos; });
             return scope.StatusLine();
         },
         "Holding LPT1 address 144 \u2014 ", ""},
    };
    ExpectTheSentence(rows, refused);
}

} // namespace
