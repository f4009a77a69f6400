// Scans over several modules on the simulated port: the bus transfers a scan makes against the
// floor its channels allow, and the readings per second of scans of 2, 6 and 24 channels against
// one channel's run on the same bench, read against what the transfer counts predict. Figures,
// never pass or fail; bench/README.md keeps them.
//
// Usage: korvan_bench_scan [seconds per measurement, default 0.3] [repetitions, default 7]
#include "Acquisition.h"
#include "Channels.h"
#include "Clock.h"
#include "SimulatedPort.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using platform::SimulatedPort;

// A register read is seven transfers (six writes and the read), a register write six.
constexpr double ReadTransfers = 7;
constexpr double WriteTransfers = 6;

struct TCase {
    const char* Name;
    std::string List;
};

std::vector<TChannel> Parsed(const std::string& list) {
    const TChannelList parsed = ParseChannelList(list, Range10V);
    if (!parsed.Problem.empty()) {
        std::fprintf(stderr, "korvan_bench_scan: %s\n", parsed.Problem.c_str());
        std::exit(1);
    }
    return parsed.Channels;
}

// Both inputs, or input A, of the modules at 0, 4, 8 ...
std::string ListOf(int modules, bool bothInputs) {
    std::string list;
    for (int m = 0; m < modules; ++m) {
        const std::string address = std::to_string(m * 4);
        list += (list.empty() ? "" : ",") + address + "A";
        if (bothInputs)
            list += "," + address + "B:4";
    }
    return list;
}

// The floor of one scan after the first: three register reads per channel, and a control write
// for each channel whose input or range is not what the module was left at by the channel before
// it on that module (going round the list, as the scans repeat).
double FloorTransfers(const std::vector<TChannel>& channels) {
    std::map<int, TChannel> last;
    for (const TChannel& channel : channels)
        last[channel.Address] = channel;
    double writes = 0;
    for (const TChannel& channel : channels) {
        const TChannel& before = last[channel.Address];
        if (before.Input != channel.Input || before.Range != channel.Range)
            ++writes;
        last[channel.Address] = channel;
    }
    return static_cast<double>(channels.size()) * 3 * ReadTransfers + writes * WriteTransfers;
}

// A bench with a module at every address the list names; the tester's own module is the first's.
struct TBench {
    explicit TBench(const std::vector<TChannel>& channels) {
        for (const TChannel& channel : channels)
            if (std::find(addresses.begin(), addresses.end(), channel.Address) == addresses.end())
                addresses.push_back(channel.Address);
        for (const std::uint8_t address : addresses)
            Port.AddModule(SimulatedPort::Port::Lpt1, address);
        Tester.Choose({platform::Lpt::Lpt1, addresses.front(), {}});
        Tester.OpenPort();
    }
    std::vector<std::uint8_t> addresses;
    SimulatedPort Port{[] { return 0.0; }};
    TTester Tester{Port, "/nonexistent/korvan12"};
};

// Transfers per scan, counted on the simulated port's record over scans after the first.
double TransfersPerScan(const std::vector<TChannel>& channels, int scans) {
    TBench bench(channels);
    TAcquisition run(bench.Tester, {scans + 1, std::nullopt, 0.0, {}, {}, channels});
    run.Start(0.0);
    run.TakeDue(0.0);
    bench.Port.ClearTransfers();
    while (!run.Done())
        run.TakeDue(0.0);
    return static_cast<double>(bench.Port.Transfers().size()) / scans;
}

// Readings per second of a run stepped back to back for about seconds: a scan of the list, or
// (empty list) one channel's run of the tester's own module, on the bench of the list.
double ReadingsPerSecond(const std::vector<TChannel>& list, const std::vector<TChannel>& bench,
                         double seconds) {
    TBench on(bench);
    on.Port.SetRecording(false);
    // Timed as the programs time their readings: each after a scan's first on the steady clock.
    TAcquisition run(on.Tester, {0, std::nullopt, 0.0, {}, {}, list}, platform::SteadySeconds);
    const double start = platform::SteadySeconds();
    run.Start(start);
    // Each step at the clock's time, as the programs step a run.
    double now = start;
    long long readings = 0;
    while (now - start < seconds) {
        readings += static_cast<long long>(run.TakeDue(now).size());
        now = platform::SteadySeconds();
    }
    return static_cast<double>(readings) / (now - start);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.3;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 7;

    const std::vector<TCase> transfers = {
        {"1 channel", "144A"},
        {"3 modules, input A each", "144A,48A,0A"},
        {"3 modules, A and B, one range", "144A,144B,48A,48B,0A,0B"},
        {"3 modules, A and B:4", "144A,144B:4,48A,48B:4,0A,0B:4"},
        {"2 modules, 144's A and B around 48A", "144A,48A,144B:1"},
        {"24 modules, input A each", ListOf(24, false)},
        {"12 modules, A and B:4", ListOf(12, true)},
    };
    std::printf("| scan list | channels | transfers per scan | floor | ratio |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const TCase& c : transfers) {
        const std::vector<TChannel> channels = Parsed(c.List);
        const double measured = TransfersPerScan(channels, 100);
        const double floor = FloorTransfers(channels);
        std::printf("| %s | %zu | %.1f | %.0f | %.3f |\n", c.Name, channels.size(), measured, floor,
                    measured / floor);
    }

    const std::vector<TCase> rates = {
        {"2 modules, input A each", ListOf(2, false)},
        {"6 modules, input A each", ListOf(6, false)},
        {"24 modules, input A each", ListOf(24, false)},
        {"1 module, A and B:4", ListOf(1, true)},
        {"3 modules, A and B:4", ListOf(3, true)},
        {"12 modules, A and B:4", ListOf(12, true)},
    };
    std::printf("\n| scan list | N | readings/s | one channel's readings/s, same bench | ratio | "
                "predicted by transfers | measured / predicted |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const TCase& c : rates) {
        const std::vector<TChannel> channels = Parsed(c.List);
        std::vector<double> scan;
        std::vector<double> single;
        // Alternating, so that a change of the machine's load moves both.
        for (int r = 0; r < repetitions; ++r) {
            single.push_back(ReadingsPerSecond({}, channels, seconds));
            scan.push_back(ReadingsPerSecond(channels, channels, seconds));
        }
        const double ratio = Median(scan) / Median(single);
        // One channel's run reads 21 transfers a reading; a scan's readings share its transfers.
        const double predicted =
            3 * ReadTransfers * static_cast<double>(channels.size()) / FloorTransfers(channels);
        std::printf("| %s | %zu | %.0f | %.0f | %.3f | %.3f | %.3f |\n", c.Name, channels.size(),
                    Median(scan), Median(single), ratio, predicted, ratio / predicted);
    }
    return 0;
}
