#pragma once

// What the tests of the live view's remote source share: korvan12-scpi --sim in a process of its
// own on a loopback port, and a test program's plain client of it (no code of the view's).

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// korvan12-scpi on the simulated module, on a loopback port: a free one, or the one given.
class TServer {
public:
    explicit TServer(const std::string& listen = "127.0.0.1:0") {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return;
        Pid = fork();
        if (Pid == 0) {
            dup2(pipeFds[1], STDERR_FILENO);
            close(pipeFds[0]);
            close(pipeFds[1]);
            execl(KORVAN_SCPI_PROGRAM, KORVAN_SCPI_PROGRAM, "--sim", "--listen", listen.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeFds[1]);
        Err = fdopen(pipeFds[0], "r");
        char line[512];
        while (Err != nullptr && std::fgets(line, sizeof line, Err) != nullptr) {
            std::smatch match;
            const std::string text = line;
            if (std::regex_search(text, match, std::regex("listening on .*:(\\d+)")))
                Port = match[1];
            if (text.find("serving") != std::string::npos)
                break;
        }
    }
    ~TServer() { Stop(); }
    TServer(const TServer&) = delete;
    TServer& operator=(const TServer&) = delete;

    void Stop() {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
            Pid = -1;
        }
        if (Err != nullptr)
            std::fclose(Err);
        Err = nullptr;
    }

    std::string Port;

private:
    pid_t Pid = -1;
    FILE* Err = nullptr;
};

// A test program's connection to the server: a line out, a line back.
class TProgramClient {
public:
    explicit TProgramClient(const std::string& port) {
        Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(Socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(Socket);
            Socket = -1;
        }
    }
    ~TProgramClient() {
        if (Socket >= 0)
            close(Socket);
    }
    TProgramClient(const TProgramClient&) = delete;
    TProgramClient& operator=(const TProgramClient&) = delete;

    bool Connected() const { return Socket >= 0; }
    bool Send(const std::string& message) {
        const std::string line = message + '\n';
        return Socket >= 0 && ::send(Socket, line.data(), line.size(), MSG_NOSIGNAL) ==
                                  static_cast<ssize_t>(line.size());
    }
    // The answer to a query; nothing when none came within seconds.
    std::optional<std::string> Query(const std::string& message, double seconds = 10.0) {
        if (!Send(message))
            return std::nullopt;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            if (const auto feed = Buffer.find('\n'); feed != std::string::npos) {
                std::string line = Buffer.substr(0, feed);
                Buffer.erase(0, feed + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd wait{Socket, POLLIN, 0};
            if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[65536];
            const ssize_t got = recv(Socket, chunk, sizeof chunk, 0);
            if (got <= 0)
                return std::nullopt;
            Buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

private:
    int Socket = -1;
    std::string Buffer;
};
