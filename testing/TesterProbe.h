#pragma once

// What the tests and the benchmarks read of a tester's state, which no program sees: the bus it
// drives and the values its operations keep (the control byte last written, the scales of its
// ranges, the output text, the address and the delay read from the settings). The tests check the
// tester's invariants through it; the benchmarks time the bus's accesses alone. A view, not a
// way in: only the bus can be driven through it, as those benchmarks and the tests that name a
// port by a stored text do.

#include "ModuleBus.h"
#include "Tester.h"

#include <cstdint>
#include <string>

class TTesterProbe {
public:
    explicit TTesterProbe(TTester& tester) : Tester(tester) {}

    TModuleBus& Bus() const { return *Tester.Bus; }
    std::uint8_t Address() const { return Tester.Address; }
    std::uint8_t Delay() const { return Tester.Delay; }
    std::uint8_t ControlByte() const { return Tester.ControlByte; }
    double AdcScale() const { return Tester.AdcScale; }
    double DacScale() const { return Tester.DacScale; }
    const std::string& OutputText() const { return Tester.OutputText; }

private:
    TTester& Tester;
};
