// korvan12-scpi against baselines measured in the same run:
// - 4 clients x 10,000 MEAS:VOLT? round trips on the simulated module, against the same round
//   trips to a minimal echo server on loopback (a poll loop that sends each line back): p50, p99
//   and the whole run's time, as ratios;
// - one client's MEAS:VOLT? round trips while another client keeps a run of 100,000 samples at
//   the bus's full rate going (INIT, *OPC?, INIT again), against the same round trips to the idle
//   server: p50 and p99;
// - a background run of 100,000 samples (INIT, *OPC?, FETCh? in REAL,32) in samples per second,
//   against the same run taken by a blocking loop: TAcquisition stepped as fast as it goes on the
//   same simulated bench in this process, the least any program can take the run in;
// - a READ? of 100,000 samples in REAL,32, against korvan12-cli read --interval 0 taking the same
//   samples (both on the simulated module, output to nowhere).
// Usage: korvan_bench_scpi PATH/korvan12-scpi PATH/korvan12-cli
#include "Acquisition.h"
#include "Clock.h"
#include "SimulatedPort.h"
#include "Tester.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Clients = 4;
constexpr int RoundTrips = 10000;
constexpr int WarmUp = 500;
constexpr int Samples = 100000;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Reads up to and including the next LF (a reply is one line here).
void ReadLine(int fd, std::string& buffer) {
    std::array<char, 4096> chunk{};
    while (buffer.find('\n') == std::string::npos) {
        const ssize_t got = recv(fd, chunk.data(), chunk.size(), 0);
        if (got <= 0) {
            std::fprintf(stderr, "connection lost\n");
            std::exit(1);
        }
        buffer.append(chunk.data(), static_cast<std::size_t>(got));
    }
    buffer.erase(0, buffer.find('\n') + 1);
}

// The least server that answers a line: accept, read, send the line back. It runs in a process
// of its own, as korvan12-scpi does, so that both meet the clients the same way.
class EchoServer {
public:
    EchoServer() {
        Listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(Listener, 16);
        socklen_t length = sizeof address;
        getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length);
        Port = ntohs(address.sin_port);
        Child = fork();
        if (Child == 0) {
            Run();
            _exit(0);
        }
        close(Listener);
    }
    ~EchoServer() {
        kill(Child, SIGKILL);
        int status = 0;
        waitpid(Child, &status, 0);
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;
    int Port = 0;

private:
    void Run() {
        std::vector<pollfd> fds{{Listener, POLLIN, 0}};
        std::vector<std::string> buffers(1);
        std::array<char, 4096> chunk{};
        for (;;) {
            if (poll(fds.data(), fds.size(), -1) <= 0)
                continue;
            if ((fds[0].revents & POLLIN) != 0) {
                const int fd = accept(Listener, nullptr, nullptr);
                const int on = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                fds.push_back({fd, POLLIN, 0});
                buffers.emplace_back();
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if ((fds[i].revents & POLLIN) == 0)
                    continue;
                const ssize_t got = recv(fds[i].fd, chunk.data(), chunk.size(), 0);
                if (got <= 0) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    continue;
                }
                buffers[i].append(chunk.data(), static_cast<std::size_t>(got));
                for (std::size_t end = buffers[i].find('\n'); end != std::string::npos;
                     end = buffers[i].find('\n')) {
                    send(fds[i].fd, buffers[i].data(), end + 1, MSG_NOSIGNAL);
                    buffers[i].erase(0, end + 1);
                }
            }
        }
    }
    int Listener = -1;
    pid_t Child = -1;
};

struct TRun {
    std::vector<double> Latencies; // seconds, every round trip of every client
    double Wall = 0.0;
};

TRun RoundTripsTo(int port) {
    std::vector<std::vector<double>> each(Clients);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int c = 0; c < Clients; ++c)
        threads.emplace_back([&, c] {
            const int fd = Connect(port);
            std::string buffer;
            const char message[] = "MEAS:VOLT?\n";
            for (int i = 0; i < WarmUp + RoundTrips; ++i) {
                const auto sent = Clock::now();
                send(fd, message, sizeof message - 1, MSG_NOSIGNAL);
                ReadLine(fd, buffer);
                if (i >= WarmUp)
                    each[static_cast<std::size_t>(c)].push_back(Seconds(Clock::now() - sent));
            }
            close(fd);
        });
    for (auto& thread : threads)
        thread.join();
    TRun run;
    run.Wall = Seconds(Clock::now() - start);
    for (const auto& latencies : each)
        run.Latencies.insert(run.Latencies.end(), latencies.begin(), latencies.end());
    std::sort(run.Latencies.begin(), run.Latencies.end());
    return run;
}

double Percentile(const std::vector<double>& sorted, double share) {
    return sorted[static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1))];
}

pid_t Spawn(const std::vector<std::string>& arguments, int errFd, int outFd) {
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Send(int fd, const std::string& message) {
    send(fd, message.data(), message.size(), MSG_NOSIGNAL);
}

// Reads until the bytes received end with LF and number at least `least`.
void ReadAtLeast(int fd, std::size_t least) {
    std::array<char, 1 << 16> chunk{};
    std::size_t got = 0;
    char last = 0;
    while (got < least || last != '\n') {
        const ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0) {
            std::fprintf(stderr, "connection lost\n");
            std::exit(1);
        }
        got += static_cast<std::size_t>(n);
        last = chunk[static_cast<std::size_t>(n) - 1];
    }
}

constexpr int LoadedRoundTrips = 5000;

// One client's MEAS:VOLT? round trips; while `loaded`, another client keeps runs of Samples at
// the full rate going all along. Returns the sorted latencies and how many runs ended meanwhile.
std::pair<std::vector<double>, int> RoundTripsBeside(int port, bool loaded) {
    std::atomic<bool> measuring{true};
    std::atomic<int> runs{0};
    std::thread runner;
    if (loaded) {
        const int fd = Connect(port);
        Send(fd, "*RST;:SAMP:COUN " + std::to_string(Samples) + ";TIM 0\n");
        Send(fd, "INIT;*OPC?\n");
        runner = std::thread([&, fd] {
            std::string lines;
            while (measuring) {
                ReadLine(fd, lines); // the run is over
                ++runs;
                Send(fd, "INIT;*OPC?\n");
            }
            ReadLine(fd, lines);
            close(fd);
        });
    }
    const int fd = Connect(port);
    std::string buffer;
    std::vector<double> latencies;
    const char message[] = "MEAS:VOLT?\n";
    for (int i = 0; i < WarmUp + LoadedRoundTrips; ++i) {
        const auto sent = Clock::now();
        send(fd, message, sizeof message - 1, MSG_NOSIGNAL);
        ReadLine(fd, buffer);
        if (i >= WarmUp)
            latencies.push_back(Seconds(Clock::now() - sent));
    }
    close(fd);
    measuring = false;
    if (runner.joinable())
        runner.join();
    std::sort(latencies.begin(), latencies.end());
    return {latencies, runs.load()};
}

// The run of Samples in the background, timed to the end of the run (INIT;*OPC?) and to the last
// byte of its FETCh? block.
std::pair<double, double> BackgroundRun(int port) {
    const int fd = Connect(port);
    Send(fd, "*RST;:SAMP:COUN " + std::to_string(Samples) + ";TIM 0;:FORM REAL,32;*OPC?\n");
    std::string buffer;
    ReadLine(fd, buffer);
    const auto start = Clock::now();
    Send(fd, "INIT;*OPC?\n");
    ReadLine(fd, buffer);
    const double run = Seconds(Clock::now() - start);
    Send(fd, "FETC?\n");
    ReadAtLeast(fd, 2 + 6 + static_cast<std::size_t>(Samples) * 4 + 1);
    const double fetched = Seconds(Clock::now() - start);
    Send(fd, "*RST\n");
    close(fd);
    return {run, fetched};
}

// The same run by a blocking loop: the tester on the simulated bench, reset as the server resets
// it, TAcquisition stepped on the steady clock as fast as it goes, every sample kept.
double BlockingRun() {
    const auto bench = platform::MakeSimulatedBench();
    TTester tester(*bench, "/nonexistent/korvan12-bench");
    tester.Choose({platform::BenchPort, platform::BenchModuleAddress, {}});
    if (!tester.OpenPort()) {
        std::fprintf(stderr, "the simulated port does not open\n");
        std::exit(1);
    }
    tester.Attach({});
    tester.Reset();
    std::vector<TSample> samples;
    samples.reserve(static_cast<std::size_t>(Samples));
    const auto start = Clock::now();
    TAcquisition run(tester, {Samples, {}, 0.0, {}, {}});
    run.Start(platform::SteadySeconds());
    while (!run.Done())
        if (const std::optional<TSample> sample = run.Step(platform::SteadySeconds()))
            samples.push_back(*sample);
    const double seconds = Seconds(Clock::now() - start);
    tester.Detach();
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PATH/korvan12-scpi PATH/korvan12-cli\n", argv[0]);
        return 2;
    }
    double load = 0.0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = 0.0;
        std::fclose(file);
    }
    if (load > 1.0)
        std::printf("warning: load average %.2f; the figures are noisier than on an idle machine\n",
                    load);

    // The server, on a free port it names on its first log line.
    std::array<int, 2> log{};
    if (pipe(log.data()) != 0)
        return 1;
    const pid_t server = Spawn({argv[1], "--sim", "--listen", "127.0.0.1:0"}, log[1], -1);
    close(log[1]);
    std::string first;
    for (char c = 0; first.find("serving") == std::string::npos && read(log[0], &c, 1) == 1;)
        first += c;
    const std::size_t colon = first.find("127.0.0.1:");
    if (colon == std::string::npos) {
        std::fprintf(stderr, "korvan12-scpi did not start: %s\n", first.c_str());
        return 1;
    }
    const int scpiPort = std::atoi(first.c_str() + colon + 10);
    // The rest of its log is read away, so that it never waits on a full pipe.
    std::thread drain([fd = log[0]] {
        std::array<char, 4096> chunk{};
        while (read(fd, chunk.data(), chunk.size()) > 0) {
        }
    });

    EchoServer echo;
    // Alternated, three times each, so that both meet the same conditions.
    std::vector<TRun> echoRuns;
    std::vector<TRun> scpiRuns;
    for (int round = 0; round < 3; ++round) {
        echoRuns.push_back(RoundTripsTo(echo.Port));
        scpiRuns.push_back(RoundTripsTo(scpiPort));
    }
    const auto figure = [](const std::vector<TRun>& runs, auto pick) {
        std::vector<double> values;
        for (const TRun& run : runs)
            values.push_back(pick(run));
        return Median(values);
    };
    const auto p50 = [](const TRun& run) { return Percentile(run.Latencies, 0.50); };
    const auto p99 = [](const TRun& run) { return Percentile(run.Latencies, 0.99); };
    const auto wall = [](const TRun& run) { return run.Wall; };
    std::printf("%d clients x %d MEAS:VOLT? round trips (medians of 3 runs)\n", Clients,
                RoundTrips);
    std::printf("| figure | korvan12-scpi | echo server | ratio |\n|---|---|---|---|\n");
    for (const auto& [name, pick] : std::vector<std::pair<const char*, double (*)(const TRun&)>>{
             {"p50 latency (us)", +p50}, {"p99 latency (us)", +p99}}) {
        const double s = figure(scpiRuns, pick) * 1e6;
        const double e = figure(echoRuns, pick) * 1e6;
        std::printf("| %s | %.1f | %.1f | %.3f |\n", name, s, e, s / e);
    }
    const double scpiWall = figure(scpiRuns, wall);
    const double echoWall = figure(echoRuns, wall);
    std::printf("| whole run (s) | %.3f | %.3f | %.3f |\n", scpiWall, echoWall,
                scpiWall / echoWall);

    // MEAS:VOLT? beside a run at full rate, against the idle server; alternated, three each.
    std::vector<double> idleP50;
    std::vector<double> idleP99;
    std::vector<double> loadedP50;
    std::vector<double> loadedP99;
    int runsDuring = 0;
    for (int round = 0; round < 3; ++round) {
        const auto idle = RoundTripsBeside(scpiPort, false).first;
        idleP50.push_back(Percentile(idle, 0.50));
        idleP99.push_back(Percentile(idle, 0.99));
        const auto [loaded, runs] = RoundTripsBeside(scpiPort, true);
        loadedP50.push_back(Percentile(loaded, 0.50));
        loadedP99.push_back(Percentile(loaded, 0.99));
        runsDuring += runs;
    }
    std::printf("\n1 client x %d MEAS:VOLT? round trips beside runs of %d samples at the full "
                "rate (%d runs ended meanwhile), against the idle server (medians of 3)\n",
                LoadedRoundTrips, Samples, runsDuring);
    std::printf("| figure | beside a run | idle server | ratio |\n|---|---|---|---|\n");
    std::printf("| p50 latency (us) | %.1f | %.1f | %.3f |\n", Median(loadedP50) * 1e6,
                Median(idleP50) * 1e6, Median(loadedP50) / Median(idleP50));
    std::printf("| p99 latency (us) | %.1f | %.1f | %.3f |\n", Median(loadedP99) * 1e6,
                Median(idleP99) * 1e6, Median(loadedP99) / Median(idleP99));

    // A background run against the same run taken by a blocking loop; alternated, three each.
    std::vector<double> runTimes;
    std::vector<double> fetchTimes;
    std::vector<double> loopTimes;
    for (int round = 0; round < 3; ++round) {
        const auto [run, fetched] = BackgroundRun(scpiPort);
        runTimes.push_back(run);
        fetchTimes.push_back(fetched);
        loopTimes.push_back(BlockingRun());
    }
    const double loopRate = Samples / Median(loopTimes);
    std::printf("\nA run of %d samples at the full rate in the background of korvan12-scpi "
                "(INIT;*OPC?, then FETCh? in REAL,32), against TAcquisition stepped in a "
                "blocking loop in process (medians of 3)\n",
                Samples);
    std::printf("| figure | samples/s | blocking loop, samples/s | ratio |\n|---|---|---|---|\n");
    std::printf("| INIT to the run's end | %.0f | %.0f | %.3f |\n", Samples / Median(runTimes),
                loopRate, Samples / Median(runTimes) / loopRate);
    std::printf("| INIT to FETCh?'s last byte | %.0f | %.0f | %.3f |\n",
                Samples / Median(fetchTimes), loopRate, Samples / Median(fetchTimes) / loopRate);

    // READ? of 100,000 samples in REAL,32, against the command-line program taking them.
    std::vector<double> readTimes;
    std::vector<double> cliTimes;
    const int devNull = open("/dev/null", O_WRONLY);
    for (int round = 0; round < 3; ++round) {
        const int fd = Connect(scpiPort);
        const std::string setup = "SAMP:COUN " + std::to_string(Samples) + ";:FORM REAL,32\n";
        send(fd, setup.data(), setup.size(), MSG_NOSIGNAL);
        const std::size_t expected = 2 + 6 + static_cast<std::size_t>(Samples) * 4 + 1;
        const auto start = Clock::now();
        send(fd, "READ?\n", 6, MSG_NOSIGNAL);
        std::size_t got = 0;
        std::array<char, 1 << 16> chunk{};
        while (got < expected) {
            const ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
            if (n <= 0)
                return 1;
            got += static_cast<std::size_t>(n);
        }
        readTimes.push_back(Seconds(Clock::now() - start));
        send(fd, "*RST\n", 5, MSG_NOSIGNAL);
        close(fd);

        const auto cliStart = Clock::now();
        const pid_t cli = Spawn({argv[2], "read", "--sim", "--samples", std::to_string(Samples),
                                 "--interval", "0", "--format", "csv"},
                                devNull, devNull);
        int status = 0;
        waitpid(cli, &status, 0);
        cliTimes.push_back(Seconds(Clock::now() - cliStart));
    }
    const double readTime = Median(readTimes);
    const double cliTime = Median(cliTimes);
    std::printf("\nREAD? of %d samples in REAL,32 against korvan12-cli read --interval 0 "
                "(medians of 3)\n",
                Samples);
    std::printf("| figure | korvan12-scpi | korvan12-cli | ratio |\n|---|---|---|---|\n");
    std::printf("| %d samples (s) | %.3f | %.3f | %.3f |\n", Samples, readTime, cliTime,
                readTime / cliTime);

    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        double after = 0.0;
        if (std::fscanf(file, "%lf", &after) == 1)
            std::printf("\nload average (1 min): %.2f at the start, %.2f at the end\n", load,
                        after);
        std::fclose(file);
    }
    kill(server, SIGTERM);
    int status = 0;
    waitpid(server, &status, 0);
    drain.join();
    return 0;
}
