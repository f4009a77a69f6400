// System calls per register access on the real Linux backend, counted on the virtual ppdev, beside
// the byte transfers the bus makes and the transfers the port sees. Counts, not times: the same on
// every machine. On a real port each call is one trip into the kernel; the floor is one per byte
// transfer (six for a register write, seven for a read).
#include "LinuxPort.h"
#include "SimulatedPort.h"
#include "Tester.h"
#include "TesterProbe.h"
#include "VirtualPpdev.h"

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

namespace {

using platform::LinuxPort;
using platform::SimulatedPort;
using platform::VirtualLinuxPc;

struct LinuxPc : VirtualLinuxPc {
    explicit LinuxPc(bool ppdev)
        : VirtualLinuxPc(ppdev ? Access::Ppdev : Access::Raw, [] { return 1.0; }) {
        Hardware.AddModule(SimulatedPort::Port::Lpt1, 144);
        Hardware.SetRecording(true);
    }
};

struct Row {
    const char* Name;
    int Accesses;     // register accesses the operation makes
    int BusTransfers; // byte transfers the bus makes for them
    std::function<void(TTester&)> Run;
};

void Measure(bool ppdev) {
    const int repeats = 1000;
    const Row rows[] = {
        {"register write (SetPort)", 1, 6,
         [](TTester& t) { TTesterProbe(t).Bus().SetPort(146, 8); }},
        {"register read (ReadPort)", 1, 7,
         [](TTester& t) { static_cast<void>(TTesterProbe(t).Bus().ReadPort(146)); }},
        {"Poll (3 reads)", 3, 21, [](TTester& t) { static_cast<void>(t.Poll()); }},
        {"SetOutputText (2 writes)", 2, 12,
         [](TTester& t) { static_cast<void>(t.SetOutputText("1000")); }},
        {"FindModule (63 reads)", 63, 441, [](TTester& t) { static_cast<void>(t.FindModule()); }},
    };
    std::printf("\n%s\n\n", ppdev ? "ppdev" : "raw port I/O");
    std::printf("| operation | bus transfers | calls | port transfers | calls per access | "
                "calls per bus transfer |\n|---|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        LinuxPc pc(ppdev);
        TTester tester(pc.Backend, "/nonexistent/korvan12");
        tester.Start();
        pc.Kernel.ResetCounts();
        pc.Hardware.ClearTransfers();
        for (int i = 0; i < repeats; ++i)
            row.Run(tester);
        const double calls = static_cast<double>(pc.Kernel.Counts().Total()) / repeats;
        const double transfers = static_cast<double>(pc.Hardware.Transfers().size()) / repeats;
        std::printf("| %s | %d | %.0f | %.0f | %.2f | %.2f |\n", row.Name, row.BusTransfers, calls,
                    transfers, calls / row.Accesses, calls / row.BusTransfers);
    }
    // Start and stop: the claims and releases of both ports around the three writes of Start.
    LinuxPc pc(ppdev);
    TTester tester(pc.Backend, "/nonexistent/korvan12");
    tester.Start();
    const auto start = pc.Kernel.Counts();
    pc.Kernel.ResetCounts();
    pc.Backend.Close();
    const auto stop = pc.Kernel.Counts();
    std::printf("\nStart: %ld system calls (open %ld, ioctl %ld, ioperm %ld, outb %ld) for 18 bus "
                "transfers; closing the port: %ld (ioctl %ld, close %ld, ioperm %ld)\n",
                start.Total(), start.Open, start.Ioctl, start.Ioperm, start.Outb, stop.Total(),
                stop.Ioctl, stop.Close, stop.Ioperm);
}

} // namespace

int main() {
    Measure(true);
    Measure(false);
    return 0;
}
