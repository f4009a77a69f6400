#include "SimulatedPort.h"

#include <chrono>
#include <cmath>
#include <numbers>

namespace platform {

namespace {

// The port's registers and lines are the port's own facts (Lpt.h); what the module makes of them
// is the model's (SimulatedPort.h).
bool SelectInHigh(std::uint8_t control) {
    return (control & ControlBits::SelectInLow) == 0;
}
bool InitHigh(std::uint8_t control) {
    return (control & ControlBits::InitHigh) != 0;
}
bool DataLinesAreInputs(std::uint8_t control) {
    return (control & ControlBits::DataInput) != 0;
}
bool ReadRequested(std::uint8_t control) {
    return DataLinesAreInputs(control) && (control & ControlBits::AutoFeedLow) != 0 &&
           !InitHigh(control);
}

} // namespace

SimulatedPort::SimulatedPort(Clock clock) : Now(std::move(clock)) {
    if (!Now) {
        const auto origin = std::chrono::steady_clock::now();
        Now = [origin] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
        };
    }
}

double SimulatedPort::TestSignal(double seconds) {
    return 2.5 * std::sin(2.0 * std::numbers::pi * seconds / 8.0);
}

std::size_t SimulatedPort::AddModule(Port port, std::uint8_t address, Signal inputA) {
    Modules.push_back(Module{port, address, std::move(inputA)});
    return Modules.size() - 1;
}

SimulatedPort::ModuleState SimulatedPort::State(std::size_t module) const {
    const Module& m = Modules.at(module);
    return {m.ControlByte, m.OutputCount, OutputVoltsOf(m)};
}

void SimulatedPort::SetDataLinesStuck(Port port, std::optional<std::uint8_t> value) {
    LinesOf(port).Stuck = value;
}

std::int32_t SimulatedPort::Open() {
    ++Opens;
    Opened = OpenResult != 0;
    return OpenResult;
}

void SimulatedPort::Close() {
    ++Closes;
    Opened = false;
}

void SimulatedPort::WritePort(std::uint16_t address, std::uint8_t value) {
    Log(address, value, false);
    // Any other address, and a port's status register, has nothing behind it that takes a byte.
    const std::optional<Port> port = LptAt(address);
    if (!port)
        return;
    Lines& lines = LinesOf(*port);
    if (address == DataAddressOf(*port)) {
        lines.DataLatch = value;
        DataChanged(*port);
    } else if (address == ControlAddressOf(*port)) {
        const std::uint8_t before = lines.Control;
        lines.Control = value;
        ControlChanged(*port, before);
    }
}

std::uint8_t SimulatedPort::ReadPort(std::uint16_t address) {
    std::uint8_t value = 0xFF;
    const std::optional<Port> port = LptAt(address);
    if (port && address == DataAddressOf(*port)) {
        const Lines& lines = LinesOf(*port);
        if (lines.Stuck)
            value = *lines.Stuck;
        else if (lines.Driven)
            value = *lines.Driven;
        else
            value = HostLines(lines);
    } else if (port && address == ControlAddressOf(*port)) {
        value = LinesOf(*port).Control;
    }
    Log(address, value, true);
    return value;
}

// What the data lines carry as far as the host is concerned: its latch while it drives them,
// otherwise the pull-ups.
std::uint8_t SimulatedPort::HostLines(const Lines& lines) const {
    if (lines.Stuck)
        return *lines.Stuck;
    return DataLinesAreInputs(lines.Control) ? 0xFF : lines.DataLatch;
}

void SimulatedPort::DataChanged(Port port) {
    Lines& lines = LinesOf(port);
    if (SelectInHigh(lines.Control) && !DataLinesAreInputs(lines.Control))
        lines.Selected = HostLines(lines);
}

void SimulatedPort::ControlChanged(Port port, std::uint8_t before) {
    Lines& lines = LinesOf(port);
    const std::uint8_t now = lines.Control;
    if (SelectInHigh(now) && !DataLinesAreInputs(now))
        lines.Selected = HostLines(lines);

    if (InitHigh(before) && !InitHigh(now) && !DataLinesAreInputs(now)) {
        const std::uint8_t value = HostLines(lines);
        for (Module& module : Modules) {
            const auto offset = static_cast<std::uint8_t>(lines.Selected - module.Address);
            if (module.On == port && offset <= 2)
                WriteRegister(module, offset, value);
        }
    }

    // The module puts its byte on the lines when the read request begins and holds it until the
    // request ends; one request is one conversion.
    if (ReadRequested(now) && !ReadRequested(before))
        lines.Driven = Answer(port, lines.Selected);
    else if (!ReadRequested(now))
        lines.Driven.reset();
}

std::optional<std::uint8_t> SimulatedPort::Answer(Port port, std::uint8_t reg) {
    std::optional<std::uint8_t> lines;
    for (Module& module : Modules) {
        const auto offset = static_cast<std::uint8_t>(reg - module.Address);
        if (module.On != port || offset > 2)
            continue;
        const std::uint8_t value = ReadRegister(module, offset);
        lines = lines ? static_cast<std::uint8_t>(*lines & value) : value;
    }
    return lines;
}

std::uint8_t SimulatedPort::ReadRegister(Module& module, unsigned offset) {
    switch (offset) {
    case 0:
        return static_cast<std::uint8_t>(module.Sample & 0xFF);
    case 1:
        // Reading the high byte starts a conversion; the low byte read after it belongs to it.
        module.Sample = Convert(module);
        return static_cast<std::uint8_t>(module.Sample >> 8);
    default:
        return IdByte;
    }
}

void SimulatedPort::WriteRegister(Module& module, unsigned offset, std::uint8_t value) {
    switch (offset) {
    case 0:
        module.PendingHigh = value & CountHighMask;
        break;
    case 1:
        module.OutputCount = static_cast<std::uint16_t>((module.PendingHigh << 8) | value);
        break;
    default:
        module.ControlByte = value;
        break;
    }
}

std::uint8_t SimulatedPort::EffectiveControl(const Module& module) const {
    return static_cast<std::uint8_t>((module.ControlByte & ~StuckMask) | (StuckValue & StuckMask));
}

double SimulatedPort::OutputVoltsOf(const Module& module) const {
    const unsigned range = (EffectiveControl(module) >> DacRangeShift) & 0x03;
    return (static_cast<double>(MidCount) - module.OutputCount) * VoltsPerCount[range];
}

// The input as the converter gives it: a 12-bit magnitude at half a range step per count, a sign
// bit (set for positive) and an overrange bit once the magnitude passes 4095 counts.
std::uint16_t SimulatedPort::Convert(const Module& module) const {
    const std::uint8_t control = EffectiveControl(module);
    const bool inputB = (control & InputBBit) != 0;
    double volts = 0.0;
    if (inputB)
        volts = InputB ? InputB(Now(), OutputVoltsOf(module)) : OutputVoltsOf(module);
    else
        volts = InputA ? InputA(Now()) : module.InputA ? module.InputA(Now()) : TestSignal(Now());
    const unsigned range = (control >> AdcRangeShift) & 0x03;
    const double counts = std::round(std::fabs(volts) / (VoltsPerCount[range] / 2.0));
    const bool overrange = !(counts <= MaxCount);
    const auto count = overrange ? MaxCount : static_cast<unsigned>(counts);
    unsigned high = count >> 8;
    if (!std::signbit(volts))
        high |= PositiveBit;
    if (overrange)
        high |= OverrangeBit;
    return static_cast<std::uint16_t>((high << 8) | (count & 0xFF));
}

void SimulatedPort::Log(std::uint16_t address, std::uint8_t value, bool isRead) {
    if (Recording)
        Record.push_back({address, value, isRead});
}

double BenchSignal(std::uint8_t address, double seconds) {
    if (address == BenchModuleAddress)
        return SimulatedPort::TestSignal(seconds);
    const double peak = 4.0 - address / 64.0;
    const double period = 1.0 + address / 16.0;
    return peak * std::sin(2.0 * std::numbers::pi * seconds / period);
}

std::unique_ptr<SimulatedPort> MakeSimulatedBench(const std::vector<std::uint8_t>& addresses,
                                                  SimulatedPort::Clock clock) {
    auto bench = std::make_unique<SimulatedPort>(std::move(clock));
    for (const std::uint8_t address : addresses)
        bench->AddModule(BenchPort, address,
                         [address](double seconds) { return BenchSignal(address, seconds); });
    bench->SetRecording(false);
    return bench;
}

} // namespace platform
