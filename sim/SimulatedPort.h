#pragma once

#include "Lpt.h"
#include "PortBackend.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// The two printer ports of a PC with KORVAN-12 modules on them, modelled at the level of the
// port's registers and connector lines rather than of register accesses: a module learns a
// register number, a value or a read request only from the line changes that the host's byte
// transfers make, as the hardware does. Every transfer can be recorded, so a test can assert the
// exact bytes on the bus.
//
// The lines, from the port's control register: select-in (bit 3, inverted), initialise (bit 2),
// auto line feed (bit 1, inverted), data direction (bit 5, 1 = inputs). A module
// - takes the register number from the data lines while select-in is high,
// - takes a value from the data lines when initialise falls while they are outputs,
// - drives the data lines with the register's read value while they are inputs and both auto line
//   feed and initialise are low.
// A read of the data address gives what drives the lines: the module, else the host's latch when
// the lines are outputs, else 0xFF (floating lines with pull-ups). Two modules answering at once
// pull the lines together (wired AND).
class SimulatedPort : public PortBackend {
public:
    using Port = Lpt;

    struct Transfer {
        std::uint16_t Address;
        std::uint8_t Value; // the byte written, or the byte the read gave
        bool IsRead;
        bool operator==(const Transfer&) const = default;
    };

    // Seconds since some fixed origin. Tests inject their own, so signals are deterministic.
    using Clock = std::function<double()>;
    using Signal = std::function<double(double seconds)>;

    // One module as seen from outside.
    struct ModuleState {
        std::uint8_t ControlByte;
        std::uint16_t OutputCount; // the count in force; it changes when its low byte arrives
        double OutputVolts;        // (2048 - OutputCount) x volts per count of the output range
    };

    // Without a clock, time runs on the steady clock from construction.
    explicit SimulatedPort(Clock clock = {});

    // Puts a module on a port at a module address (its registers are address, +1, +2, modulo
    // 256). It starts with control byte 0 and output count 2048, and its input A carries inputA
    // (TestSignal when empty). Returns its index for State().
    std::size_t AddModule(Port port, std::uint8_t address, Signal inputA = {});
    ModuleState State(std::size_t module) const;

    // Input A of every module carries this signal instead of its own. An empty function gives each
    // module its own again. Input B is wired to the module's own output.
    void SetInputA(Signal signal) { InputA = std::move(signal); }
    // Input B of every module carries what this gives from the time and the module's own output
    // voltage, instead of that voltage itself: a missing loopback wire, an offset, a gain error. An
    // empty function wires input B to the output again.
    using Loopback = std::function<double(double seconds, double outputVolts)>;
    void SetInputB(Loopback loopback) { InputB = std::move(loopback); }
    // The converters of every module see the control bits in mask as in value, whatever was
    // written (a broken control latch); the control byte read back in State() is the one written.
    void SetControlBitsStuck(std::uint8_t mask, std::uint8_t value) {
        StuckMask = mask;
        StuckValue = value;
    }

    // Makes a port's data lines read this value whatever drives them (a short, a stuck buffer);
    // modules see it too. std::nullopt frees them.
    void SetDataLinesStuck(Port port, std::optional<std::uint8_t> value);

    // What Open() answers: nonzero unless told otherwise.
    void SetOpenResult(std::int32_t result) { OpenResult = result; }
    int OpenCalls() const { return Opens; }
    int CloseCalls() const { return Closes; }
    bool IsOpen() const { return Opened; }

    // Recording is on from construction; a long-running program turns it off.
    void SetRecording(bool on) { Recording = on; }
    const std::vector<Transfer>& Transfers() const { return Record; }
    void ClearTransfers() { Record.clear(); }

    std::int32_t Open() override;
    void Close() override;
    void WritePort(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t ReadPort(std::uint16_t address) override;

    // The built-in signal on input A: a sine of 2.5 V peak with a period of 8 s.
    static double TestSignal(double seconds);

    // The module as the hardware is built. A model of the hardware keeps its own copy of these on
    // purpose rather than borrow the software's (module/Module.h), where a wrong constant would
    // otherwise pass every test by being wrong in the model too;
    // tests/sim/ModelAgreesWithModule.cpp has the compiler check that both copies say the same.
    // The module's volts per count by range code, as calibrated at the factory.
    static constexpr std::array<double, 4> VoltsPerCount{0.00488, 0.001953, 0.000488, 0.0001953};
    static constexpr std::uint8_t IdByte = 244;         // what the control register reads
    static constexpr std::uint8_t CountHighMask = 0x0F; // of a count's high byte
    static constexpr std::uint8_t OverrangeBit = 0x20;  // in the input's high byte
    static constexpr std::uint8_t PositiveBit = 0x40;   // in the input's high byte
    static constexpr unsigned MaxCount = 4095;
    static constexpr unsigned MidCount = 2048;      // the output count of 0 V
    static constexpr std::uint8_t InputBBit = 0x01; // control byte: converter on input B
    static constexpr unsigned AdcRangeShift = 1;    // control byte: converter range, 2 bits
    static constexpr unsigned DacRangeShift = 3;    // control byte: output range, 2 bits

private:
    struct Module {
        Port On;
        std::uint8_t Address;
        Signal InputA;
        std::uint8_t ControlByte = 0;
        std::uint8_t PendingHigh = 8;
        std::uint16_t OutputCount = 2048;
        std::uint16_t Sample = 0; // the input high and low byte of the last conversion
    };
    struct Lines {
        std::uint8_t DataLatch = 0;
        std::uint8_t Control = ControlBits::Rest;
        std::optional<std::uint8_t> Stuck;
        std::uint8_t Selected = 0;          // the register number the modules hold
        std::optional<std::uint8_t> Driven; // what the modules drive, while they do
    };

    Lines& LinesOf(Port port) { return Ports[IndexOf(port)]; }
    void ControlChanged(Port port, std::uint8_t before);
    void DataChanged(Port port);
    std::optional<std::uint8_t> Answer(Port port, std::uint8_t reg);
    std::uint8_t ReadRegister(Module& module, unsigned offset);
    void WriteRegister(Module& module, unsigned offset, std::uint8_t value);
    std::uint16_t Convert(const Module& module) const;
    std::uint8_t EffectiveControl(const Module& module) const;
    double OutputVoltsOf(const Module& module) const;
    std::uint8_t HostLines(const Lines& lines) const;
    void Log(std::uint16_t address, std::uint8_t value, bool isRead);

    Clock Now;
    Signal InputA;
    Loopback InputB;
    std::uint8_t StuckMask = 0;
    std::uint8_t StuckValue = 0;
    std::array<Lines, 2> Ports{};
    std::vector<Module> Modules;
    std::vector<Transfer> Record;
    std::int32_t OpenResult = 1;
    int Opens = 0;
    int Closes = 0;
    bool Opened = false;
    bool Recording = true;
};

// The simulated bench the programs offer (korvan12-sim, --sim): modules at LPT1, by default one
// at address 144, input A of each carrying its bench signal and input B wired to its own output,
// on the steady clock unless given another. It runs for hours and nobody reads its record, so it
// keeps none. The address is the module's default, written here again on purpose as the rest of
// the model's facts are; a test checks that they agree.
inline constexpr Lpt BenchPort = Lpt::Lpt1;
inline constexpr std::uint8_t BenchModuleAddress = 144;

// The bench signal on input A of the module at an address: at 144, TestSignal (2.5 V peak, 8 s
// period), as the bench has always had it; at any other address a, a sine of (4 - a/64) V peak
// with a period of (1 + a/16) s, so that each module of a bench of several carries a sine of its
// own amplitude and frequency (48: 3.25 V, 4 s; 0: 4 V, 1 s; 248: 0.125 V, 16.5 s). The manuals
// list the same.
double BenchSignal(std::uint8_t address, double seconds);

// The addresses a bench takes: those a scan looks at (multiples of 4 from 0 to 248), each once;
// the programs check them before they ask for a bench (--sim-modules).
std::unique_ptr<SimulatedPort>
MakeSimulatedBench(const std::vector<std::uint8_t>& addresses = {BenchModuleAddress},
                   SimulatedPort::Clock clock = {});

} // namespace platform
