#include "ScpiClient.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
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

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Characters no status line shows as themselves: they hide text or turn it around.
bool Invisible(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0xad || c == 0x061c ||
           (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2060 && c <= 0x206f) || c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) ||
           (c >= 0xe0000 && c <= 0xe007f);
}

// The code point of a UTF-8 sequence at text[at], and its length; 0 for a byte that starts none.
std::size_t Decode(std::string_view text, std::size_t at, char32_t& c) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
        c = lead & 0x1f;
        least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        c = lead & 0x0f;
        least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        c = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i) & 0x3f);
    }
    if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        return 0;
    return length;
}

std::string Hex(unsigned long value, int digits) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = Digits[value & 15];
    return text;
}

} // namespace

std::string PrintableServerText(std::string_view text, std::size_t most) {
    std::string out;
    std::size_t shown = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (shown == most) {
            out += "\u2026"; // an ellipsis: the text goes on
            break;
        }
        char32_t c = 0;
        const std::size_t length = Decode(text, at, c);
        if (length == 0) {
            out += "\\x" + Hex(static_cast<unsigned char>(text[at]), 2);
            ++at;
        } else {
            if (c == '\\')
                out += "\\\\";
            else if (c < 0x80 && Invisible(c))
                out += "\\x" + Hex(c, 2);
            else if (Invisible(c))
                out += "\\u" + Hex(c, c > 0xffff ? 6 : 4);
            else
                out.append(text.substr(at, length));
            at += length;
        }
        ++shown;
    }
    return out;
}

TScpiClient::~TScpiClient() {
    Close();
}

ScpiWire::TEndpoint TScpiClient::Split(const std::string& where) {
    // A client's rule takes every text; the whole of it as a host is what it takes one without a
    // port as, were that ever not so.
    return ScpiWire::ParseEndpoint(where, ScpiWire::TPortRule::Defaulted)
        .value_or(ScpiWire::TEndpoint{where, ScpiWire::DefaultPort});
}

int TScpiClient::Wait(short events, double end) {
    for (;;) {
        if (Cancelled && Cancelled()) {
            Why = "the view is closing";
            return -1;
        }
        const double left = end - SteadySeconds();
        if (left <= 0.0)
            return 0;
        pollfd wait{Socket, events, 0};
        const int ready = poll(&wait, 1, Milliseconds(std::min(left, PollSlice)));
        if (ready > 0)
            return ready;
        if (ready < 0 && errno != EINTR) {
            Why = std::string("the connection to korvan12-scpi failed: ") + std::strerror(errno);
            return -1;
        }
    }
}

std::string TScpiClient::Connect(const std::string& where, double timeoutSeconds) {
    Close();
    const auto [host, port] = Split(where);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0)
        return Why = "cannot find " + PrintableServerText(host) + ": " + gai_strerror(error);
    std::string why = "no address";
    const double end = SteadySeconds() + timeoutSeconds;
    for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
        const int fd =
            socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        int result = connect(fd, at->ai_addr, at->ai_addrlen);
        if (result != 0 && errno == EINPROGRESS) {
            Socket = fd;
            const int ready = Wait(POLLOUT, end);
            Socket = -1;
            int error = ready == 0 ? ETIMEDOUT : 0;
            socklen_t size = sizeof error;
            if (ready > 0)
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (ready < 0) {
                ::close(fd);
                freeaddrinfo(found);
                return Why;
            }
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
        return Why = "cannot reach korvan12-scpi at " + PrintableServerText(host) + ":" +
                     PrintableServerText(port) + ": " + why;
    Buffer.clear();
    Why.clear();
    return {};
}

void TScpiClient::Close() {
    if (Socket >= 0)
        ::close(Socket);
    Socket = -1;
    Buffer.clear();
    Buffer.shrink_to_fit();
}

bool TScpiClient::Send(const std::string& message, double timeoutSeconds) {
    if (Socket < 0)
        return false;
    const std::string line = message + '\n';
    const double end = SteadySeconds() + timeoutSeconds;
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t put = ::send(Socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (put > 0) {
            sent += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
            const int ready = Wait(POLLOUT, end);
            if (ready > 0)
                continue;
            if (ready == 0)
                Why = "korvan12-scpi took none of the message within the time";
        } else {
            Why = std::string("the connection to korvan12-scpi failed: ") + std::strerror(errno);
        }
        Close();
        return false;
    }
    return true;
}

std::optional<std::string> TScpiClient::Line(double timeoutSeconds) {
    const double end = SteadySeconds() + timeoutSeconds;
    std::size_t searched = 0;
    for (;;) {
        if (const auto feed = Buffer.find('\n', searched); feed != std::string::npos) {
            std::string line = Buffer.substr(0, feed);
            Buffer.erase(0, feed + 1);
            return line;
        }
        searched = Buffer.size();
        if (Buffer.size() > MaxLine) {
            Why =
                "korvan12-scpi sent a line longer than " + std::to_string(MaxLine / 1024) + " KiB";
            Close();
            return std::nullopt;
        }
        if (Socket < 0)
            return std::nullopt;
        const int ready = Wait(POLLIN, end);
        if (ready <= 0) {
            // An answer begun and not ended in its time is cut off, however fast its bytes come.
            if (ready == 0)
                Why = Buffer.empty() ? "korvan12-scpi did not answer"
                                     : "korvan12-scpi did not end its answer in time (" +
                                           std::to_string(Buffer.size()) + " bytes)";
            Close();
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
    if (!Send(message, timeoutSeconds))
        return std::nullopt;
    return Line(timeoutSeconds);
}
