#include "ScpiClient.h"

#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int Milliseconds(double seconds) {
    return seconds <= 0 ? 0 : static_cast<int>(std::lround(seconds * 1000.0));
}

} // namespace

TScpiClient::~TScpiClient() {
    Close();
}

std::pair<std::string, std::string> TScpiClient::Split(const std::string& where) {
    if (!where.empty() && where.front() == '[') {
        const auto close = where.find(']');
        if (close != std::string::npos) {
            const std::string host = where.substr(1, close - 1);
            if (close + 1 < where.size() && where[close + 1] == ':')
                return {host, where.substr(close + 2)};
            return {host, DefaultPort};
        }
    }
    const auto colon = where.rfind(':');
    // More than one colon without brackets: an IPv6 address alone.
    if (colon == std::string::npos || where.find(':') != colon)
        return {where, DefaultPort};
    return {where.substr(0, colon), where.substr(colon + 1)};
}

std::string TScpiClient::Connect(const std::string& where, double timeoutSeconds) {
    Close();
    const auto [host, port] = Split(where);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0)
        return Why = "cannot find " + host + ": " + gai_strerror(error);
    std::string why = "no address";
    for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
        const int fd =
            socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        int result = connect(fd, at->ai_addr, at->ai_addrlen);
        if (result != 0 && errno == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            result = poll(&wait, 1, Milliseconds(timeoutSeconds));
            int error = result == 0 ? ETIMEDOUT : 0;
            socklen_t size = sizeof error;
            if (result > 0)
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            result = error == 0 ? 0 : -1;
            errno = error;
        }
        if (result == 0) {
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            Socket = fd;
            break;
        }
        why = std::strerror(errno);
        ::close(fd);
    }
    freeaddrinfo(found);
    if (Socket < 0)
        return Why = "cannot reach korvan12-scpi at " + host + ":" + port + ": " + why;
    Buffer.clear();
    Why.clear();
    return {};
}

void TScpiClient::Close() {
    if (Socket >= 0)
        ::close(Socket);
    Socket = -1;
    Buffer.clear();
}

bool TScpiClient::Send(const std::string& message) {
    if (Socket < 0)
        return false;
    const std::string line = message + '\n';
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t put = ::send(Socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (put > 0) {
            sent += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd wait{Socket, POLLOUT, 0};
            if (poll(&wait, 1, 5000) > 0)
                continue;
        }
        Why = std::string("the connection to korvan12-scpi failed: ") + std::strerror(errno);
        Close();
        return false;
    }
    return true;
}

std::optional<std::string> TScpiClient::Line(double timeoutSeconds) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        if (const auto feed = Buffer.find('\n'); feed != std::string::npos) {
            std::string line = Buffer.substr(0, feed);
            Buffer.erase(0, feed + 1);
            return line;
        }
        if (Socket < 0)
            return std::nullopt;
        const double left =
            std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
        pollfd wait{Socket, POLLIN, 0};
        const int ready = poll(&wait, 1, Milliseconds(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            Why = "korvan12-scpi did not answer";
            return std::nullopt;
        }
        char chunk[65536];
        const ssize_t got = ::recv(Socket, chunk, sizeof chunk, 0);
        if (got > 0) {
            Buffer.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        Why = got == 0
                  ? std::string("korvan12-scpi closed the connection")
                  : std::string("the connection to korvan12-scpi failed: ") + std::strerror(errno);
        Close();
        return std::nullopt;
    }
}

std::optional<std::string> TScpiClient::Query(const std::string& message, double timeoutSeconds) {
    if (!Send(message))
        return std::nullopt;
    return Line(timeoutSeconds);
}
