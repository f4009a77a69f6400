#pragma once

// What the server's tests share: the log read through a pipe while the server writes it, and a
// raw-socket client on loopback, as a test system's is.

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <streambuf>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace scpitest {

// The log, through a pipe, so that the test reads it while the server writes it.
class PipeBuffer : public std::streambuf {
public:
    explicit PipeBuffer(int fd) : Fd(fd) {}

protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return write(Fd, &byte, 1) == 1 ? c : traits_type::eof();
    }

private:
    int Fd;
};

struct Pipe {
    explicit Pipe(int flags = 0) { EXPECT_EQ(pipe2(Fd, flags), 0); }
    ~Pipe() {
        close(Fd[0]);
        close(Fd[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int Fd[2] = {-1, -1};
};

inline std::string ReadLineFrom(int fd) {
    std::string line;
    for (char c = 0; read(fd, &c, 1) == 1 && c != '\n';)
        line += c;
    return line;
}

inline int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A server that never answers fails the test instead of hanging it.
    const timeval patience{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return fd;
}

inline void SendLine(int fd, const std::string& message) {
    const std::string line = message + '\n';
    EXPECT_EQ(send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
}

// One message on an open connection, and the line that answers it.
inline std::string Ask(int fd, const std::string& message) {
    SendLine(fd, message);
    return ReadLineFrom(fd);
}

// Whether anything (data or the end) can be read from fd within the given time.
inline bool ReadableWithin(int fd, int milliseconds) {
    pollfd probe{fd, POLLIN, 0};
    return poll(&probe, 1, milliseconds) > 0;
}

// How the server ended the connection, read from the client's side: "reset", "closed" (an
// orderly end), "open" when it ends within 30 s neither way, or what came instead.
inline std::string EndOf(int fd) {
    if (!ReadableWithin(fd, 30'000))
        return "open";
    char byte = 0;
    const ssize_t got = recv(fd, &byte, 1, 0);
    if (got == 0)
        return "closed";
    if (got < 0)
        return errno == ECONNRESET ? "reset" : std::string("error ") + std::to_string(errno);
    return "data '" + std::string(1, byte) + ReadLineFrom(fd) + "'";
}

// "127.0.0.1:40312": the client's end of the connection, as the server's log names it.
inline std::string PeerName(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
}

} // namespace scpitest
