// korvan12-scpi's VXI-11 round trips against its raw socket's, in the same run on the same
// server and the same client machine: *IDN? and MEAS:VOLT? each as one device_write and one
// device_read on a link, against the same query as a line on a raw connection and its answer;
// p50 and p99 of each, and their ratios; and the status byte, *STB? on the raw socket against
// device_readstb, one call, for what one call costs beside one line. The two transports take turns
// in blocks of 500 round trips, so that the machine's load falls on both alike; three runs of the
// whole are printed. Usage: korvan_bench_vxi11 PATH/korvan12-scpi
#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Blocks = 20;
constexpr int BlockSize = 500;
constexpr int WarmUp = 500;
constexpr int Runs = 3;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        Fail("cannot connect");
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

void ReceiveExactly(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = recv(fd, data, size, 0);
        if (got <= 0)
            Fail("connection lost");
        data += got;
        size -= static_cast<std::size_t>(got);
    }
}

void Put(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

std::uint32_t Word(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A VXI-11 client as a VISA library's is: one call at a time, each in one record.
class TVxi11Client {
public:
    explicit TVxi11Client(int port) : Fd(Connect(port)) {
        std::string arguments;
        Put(arguments, 1); // client id
        Put(arguments, 0); // no lock
        Put(arguments, 0);
        Put(arguments, 5);
        arguments += std::string("inst0\0\0\0", 8);
        const std::string reply = Call(10, arguments);
        if (Word(reply, 0) != 0)
            Fail("create_link failed");
        Link = Word(reply, 4);
    }
    ~TVxi11Client() { close(Fd); }
    TVxi11Client(const TVxi11Client&) = delete;
    TVxi11Client& operator=(const TVxi11Client&) = delete;

    // The status byte out of band: one call, where a query takes two.
    void ReadStatusByte() {
        std::string generic;
        Put(generic, Link);
        Put(generic, 0);
        Put(generic, 0);
        Put(generic, 5000);
        if (Word(Call(13, generic), 0) != 0)
            Fail("device_readstb failed");
    }

    void Query(std::string_view message) {
        if (message.empty()) {
            ReadStatusByte();
            return;
        }
        std::string write;
        Put(write, Link);
        Put(write, 5000); // io_timeout
        Put(write, 0);    // lock_timeout
        Put(write, 0x08); // END
        Put(write, static_cast<std::uint32_t>(message.size()));
        write.append(message);
        write.append((4 - message.size() % 4) % 4, '\0');
        if (Word(Call(11, write), 0) != 0)
            Fail("device_write failed");
        std::string read;
        Put(read, Link);
        Put(read, 65536);
        Put(read, 5000);
        Put(read, 0);
        Put(read, 0);
        Put(read, 0);
        const std::string reply = Call(12, read);
        if (Word(reply, 0) != 0 || (Word(reply, 4) & 0x04) == 0)
            Fail("device_read failed");
    }

private:
    // The result's bytes after an accepted reply's header.
    std::string Call(std::uint32_t procedure, const std::string& arguments) {
        std::string record;
        Put(record, 0);
        Put(record, ++Xid);
        Put(record, 0); // call
        Put(record, 2);
        Put(record, 0x0607AF);
        Put(record, 1);
        Put(record, procedure);
        for (int i = 0; i < 4; ++i)
            Put(record, 0); // no credentials, no verifier
        record += arguments;
        const std::uint32_t header = 0x80000000U | static_cast<std::uint32_t>(record.size() - 4);
        for (int i = 0; i < 4; ++i)
            record[static_cast<std::size_t>(i)] = static_cast<char>(header >> (24 - 8 * i));
        send(Fd, record.data(), record.size(), MSG_NOSIGNAL);
        std::string reply;
        for (bool last = false; !last;) {
            std::array<char, 4> head{};
            ReceiveExactly(Fd, head.data(), head.size());
            const std::uint32_t word = Word(std::string(head.data(), head.size()), 0);
            last = (word & 0x80000000U) != 0;
            const std::size_t size = word & 0x7FFFFFFFU;
            const std::size_t at = reply.size();
            reply.resize(at + size);
            ReceiveExactly(Fd, reply.data() + at, size);
        }
        // xid, reply, accepted, verifier (flavour, empty body), accept status.
        if (reply.size() < 24 || Word(reply, 0) != Xid || Word(reply, 20) != 0)
            Fail("call not accepted");
        return reply.substr(24);
    }

    int Fd;
    std::uint32_t Xid = 0;
    std::uint32_t Link = 0;
};

class TRawClient {
public:
    explicit TRawClient(int port) : Fd(Connect(port)) {}
    ~TRawClient() { close(Fd); }
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;
    void Query(std::string_view message) {
        send(Fd, message.data(), message.size(), MSG_NOSIGNAL);
        std::array<char, 4096> chunk{};
        while (Buffer.find('\n') == std::string::npos) {
            const ssize_t got = recv(Fd, chunk.data(), chunk.size(), 0);
            if (got <= 0)
                Fail("connection lost");
            Buffer.append(chunk.data(), static_cast<std::size_t>(got));
        }
        Buffer.erase(0, Buffer.find('\n') + 1);
    }

private:
    int Fd;
    std::string Buffer;
};

double Percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

template <typename TClient>
void Time(TClient& client, const char* message, int count, std::vector<double>* into) {
    for (int i = 0; i < count; ++i) {
        const auto sent = Clock::now();
        client.Query(message);
        if (into != nullptr)
            into->push_back(std::chrono::duration<double>(Clock::now() - sent).count());
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        Fail("usage: korvan_bench_vxi11 PATH/korvan12-scpi");
    std::array<int, 2> log{};
    if (pipe(log.data()) != 0)
        Fail("pipe");
    std::string program = argv[1];
    std::vector<std::string> arguments = {program,       "--sim",   "--listen",
                                          "127.0.0.1:0", "--vxi11", "0"};
    std::vector<char*> list;
    for (auto& argument : arguments)
        list.push_back(argument.data());
    list.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, log[1], STDERR_FILENO);
    pid_t server = 0;
    if (posix_spawn(&server, list[0], &actions, nullptr, list.data(), environ) != 0)
        Fail("cannot start the server");
    posix_spawn_file_actions_destroy(&actions);
    close(log[1]);
    // Its log names both ports, then says it serves.
    std::string said;
    std::array<char, 512> chunk{};
    while (said.find("serving") == std::string::npos) {
        const ssize_t got = read(log[0], chunk.data(), chunk.size());
        if (got <= 0)
            Fail("the server ended");
        said.append(chunk.data(), static_cast<std::size_t>(got));
    }
    std::smatch raw;
    std::smatch core;
    if (!std::regex_search(said, raw, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)")) ||
        !std::regex_search(said, core, std::regex("core channel\\) on 127\\.0\\.0\\.1:(\\d+)")))
        Fail("no ports in the log");
    const int rawPort = std::stoi(raw[1]);
    const int corePort = std::stoi(core[1]);

    std::printf("| run | query | raw p50 us | VXI-11 p50 us | ratio | raw p99 us | VXI-11 p99 us "
                "| ratio |\n|---|---|---|---|---|---|---|---|\n");
    for (int run = 1; run <= Runs; ++run) {
        // The empty query: device_readstb on the link, against *STB? on the raw socket.
        for (const char* query : {"*IDN?\n", "MEAS:VOLT?\n", ""}) {
            TRawClient rawClient(rawPort);
            TVxi11Client vxi11Client(corePort);
            Time(rawClient, *query == '\0' ? "*STB?\n" : query, WarmUp, nullptr);
            Time(vxi11Client, query, WarmUp, nullptr);
            const char* rawQuery = *query == '\0' ? "*STB?\n" : query;
            std::vector<double> rawTimes;
            std::vector<double> vxi11Times;
            for (int block = 0; block < Blocks; ++block) {
                Time(rawClient, rawQuery, BlockSize, &rawTimes);
                Time(vxi11Client, query, BlockSize, &vxi11Times);
            }
            const double raw50 = Percentile(rawTimes, 0.50) * 1e6;
            const double vxi50 = Percentile(vxi11Times, 0.50) * 1e6;
            const double raw99 = Percentile(rawTimes, 0.99) * 1e6;
            const double vxi99 = Percentile(vxi11Times, 0.99) * 1e6;
            std::string name = *query == '\0' ? std::string("*STB? / device_readstb") : query;
            if (name.back() == '\n')
                name.pop_back();
            std::printf("| %d | `%s` | %.1f | %.1f | %.3f | %.1f | %.1f | %.3f |\n", run,
                        name.c_str(), raw50, vxi50, vxi50 / raw50, raw99, vxi99, vxi99 / raw99);
            std::fflush(stdout);
        }
    }
    kill(server, SIGTERM);
    int status = 0;
    waitpid(server, &status, 0);
    close(log[0]);
    return 0;
}
