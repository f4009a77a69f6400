// The real ppdev's cost per register access, measured inside the real-kernel test's guest
// (tests/vm) on its port module: the system calls the Linux backend makes per register write and
// read, per sample and per check of a port held, and the time of each as a multiple of one
// PPRDATA, the cheapest call there is. The
// guest is emulated, so only the ratios mean anything. Run as root with /dev/parport0 free.
#include "LinuxPort.h"
#include "Tester.h"
#include "TesterProbe.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

namespace {

using platform::LinuxPort;
using platform::LinuxSystemCalls;

// The real calls, counted; remembers the descriptor of the last ioctl.
class Counting final : public LinuxSystemCalls {
public:
    int Open(const std::string& path, int flags) override {
        ++Calls;
        return Real.Open(path, flags);
    }
    int Ioctl(int fd, unsigned long request, void* argument) override {
        ++Calls;
        ++Ioctls;
        LastFd = fd;
        return Real.Ioctl(fd, request, argument);
    }
    int Close(int fd) override {
        ++Calls;
        return Real.Close(fd);
    }
    int Ioperm(unsigned long from, unsigned long count, int turnOn) override {
        ++Calls;
        return Real.Ioperm(from, count, turnOn);
    }
    void Outb(std::uint8_t value, std::uint16_t address) override {
        ++Calls;
        Real.Outb(value, address);
    }
    std::uint8_t Inb(std::uint16_t address) override {
        ++Calls;
        return Real.Inb(address);
    }

    LinuxSystemCalls& Real = platform::RealLinuxSystemCalls();
    long Calls = 0;
    long Ioctls = 0;
    int LastFd = -1;
};

template <typename F> double SecondsFor(int repeats, F&& run) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i)
        run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main() {
    Counting calls;
    LinuxPort port(calls, platform::DiagnosisSources{}, std::cerr);
    TTester tester(port, "/nonexistent/korvan12");
    tester.Start();
    if (port.Status(LinuxPort::Lpt::Lpt1).Via != LinuxPort::Access::Ppdev) {
        std::fprintf(stderr, "LPT1 is not open through ppdev\n");
        return 1;
    }
    const int repeats = 2000;
    calls.Calls = calls.Ioctls = 0;
    const double write = SecondsFor(repeats, [&] { TTesterProbe(tester).Bus().SetPort(146, 8); });
    const double writeCalls = static_cast<double>(calls.Calls) / repeats;
    calls.Calls = 0;
    const double read =
        SecondsFor(repeats, [&] { static_cast<void>(TTesterProbe(tester).Bus().ReadPort(146)); });
    const double readCalls = static_cast<double>(calls.Calls) / repeats;
    // A program that keeps its port checks it every second between two samples, without a
    // register access; set against what one sample (three reads) costs.
    calls.Calls = 0;
    const double check = SecondsFor(repeats, [&] { static_cast<void>(tester.OpenPortAlone()); });
    const double checkCalls = static_cast<double>(calls.Calls) / repeats;
    calls.Calls = 0;
    const double sample = SecondsFor(repeats, [&] { static_cast<void>(tester.Measure()); });
    const double sampleCalls = static_cast<double>(calls.Calls) / repeats;
    const int fd = calls.LastFd;
    unsigned char byte = 0;
    const double pprdata = SecondsFor(repeats, [&] { calls.Real.Ioctl(fd, PPRDATA, &byte); });
    const auto identify = tester.Identify();
    tester.Detach();
    std::printf("| access | ioctls per access | time, in PPRDATA calls |\n|---|---|---|\n");
    std::printf("| register write (`SetPort`) | %.1f | %.1f |\n", writeCalls, write / pprdata);
    std::printf("| register read (`ReadPort`) | %.1f | %.1f |\n", readCalls, read / pprdata);
    std::printf("| one sample (`Measure`: three reads) | %.1f | %.1f |\n", sampleCalls,
                sample / pprdata);
    std::printf("| check of the port held (`OpenPortAlone`) | %.1f | %.1f |\n", checkCalls,
                check / pprdata);
    std::printf("| one `PPRDATA` | 1 | 1.0 (%.2f us in the guest) |\n", pprdata / repeats * 1e6);
    std::printf("identification byte at 146: %u\n", static_cast<unsigned>(identify));
    return 0;
}
