// Costs of the register bus, the poll and the scan over a backend that does nothing, so that only
// our own code is measured. Each figure is read against a baseline run in the same process
// (bench/run.py prints the ratios).
#include "CountingNew.h"
#include "ModuleBus.h"
#include "NullBackend.h"
#include "PortBackend.h"
#include "Tester.h"

#include <benchmark/benchmark.h>

namespace {

void CountAllocations(benchmark::State& state, long before) {
    state.counters["allocs/call"] = benchmark::Counter(
        static_cast<double>(AllocationCount() - before), benchmark::Counter::kAvgIterations);
}

// The seven transfers of a register read, written out against the backend with no bus between.
void BM_InlineRead(benchmark::State& state) {
    const auto backend = MakeNullBackend();
    platform::PortBackend& port = *backend;
    std::uint8_t reg = 0;
    for (auto _ : state) {
        port.WritePort(0x378, reg);
        port.WritePort(0x37A, 0x04);
        port.WritePort(0x37A, 0x0C);
        port.WritePort(0x37A, 0x2E);
        port.WritePort(0x37A, 0x2A);
        benchmark::DoNotOptimize(port.ReadPort(0x378));
        port.WritePort(0x37A, 0x0C);
        ++reg;
    }
}
BENCHMARK(BM_InlineRead);

void BM_BusReadPort(benchmark::State& state) {
    const auto backend = MakeNullBackend();
    TModuleBus bus(*backend);
    bus.SetPortName("LPT1");
    bus.Open();
    std::uint8_t reg = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(bus.ReadPort(reg++));
}
BENCHMARK(BM_BusReadPort);

// The six transfers of a register write, written out.
void BM_InlineWrite(benchmark::State& state) {
    const auto backend = MakeNullBackend();
    platform::PortBackend& port = *backend;
    std::uint8_t reg = 0;
    for (auto _ : state) {
        port.WritePort(0x378, reg);
        port.WritePort(0x37A, 0x04);
        port.WritePort(0x37A, 0x0C);
        port.WritePort(0x378, 0x55);
        port.WritePort(0x37A, 0x08);
        port.WritePort(0x37A, 0x0C);
        ++reg;
    }
}
BENCHMARK(BM_InlineWrite);

void BM_BusSetPort(benchmark::State& state) {
    const auto backend = MakeNullBackend();
    TModuleBus bus(*backend);
    bus.SetPortName("LPT1");
    bus.Open();
    std::uint8_t reg = 0;
    for (auto _ : state)
        bus.SetPort(reg++, 0x55);
}
BENCHMARK(BM_BusSetPort);

void BM_Poll(benchmark::State& state) {
    const auto backend = MakeNullBackend();
    TTester tester(*backend, "/nonexistent/korvan12");
    tester.Start();
    const long before = AllocationCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(tester.Poll());
    CountAllocations(state, before);
}
BENCHMARK(BM_Poll);

void BM_FindModule(benchmark::State& state) {
    const auto backend = MakeNullBackend();
    TTester tester(*backend, "/nonexistent/korvan12");
    tester.Start();
    const long before = AllocationCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(tester.FindModule());
    CountAllocations(state, before);
}
BENCHMARK(BM_FindModule);

} // namespace

BENCHMARK_MAIN();
