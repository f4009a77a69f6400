// The simulated module keeps its own copy of the module's facts (SimulatedPort.h says why); the
// compiler checks here that the copy and the software's constants say the same.
#include "Module.h"
#include "SimulatedPort.h"

#include <cstddef>

namespace {

using platform::SimulatedPort;

constexpr bool SameScales() {
    for (std::size_t range = 0; range < SimulatedPort::VoltsPerCount.size(); ++range)
        if (SimulatedPort::VoltsPerCount[range] != RangeScale[range])
            return false;
    return SimulatedPort::VoltsPerCount.size() == std::size(RangeScale);
}

constexpr unsigned ModelField(std::uint8_t control, unsigned shift) {
    return (static_cast<unsigned>(control) >> shift) & 0x03U;
}

static_assert(SameScales(), "volts per count by range");
static_assert(platform::BenchModuleAddress == DefaultModuleAddress,
              "the simulated bench's module sits at the default address");
static_assert(SimulatedPort::IdByte == ModuleIdByte, "identification byte");
static_assert(SimulatedPort::CountHighMask == InputCountHighMask, "count bits of a high byte");
static_assert(SimulatedPort::OverrangeBit == InputOverrangeBit, "overrange bit");
static_assert(SimulatedPort::PositiveBit == InputPositiveBit, "sign bit");
static_assert(OutputBytes(SimulatedPort::MaxCount).High == SimulatedPort::CountHighMask &&
                  OutputBytes(SimulatedPort::MaxCount).Low == 0xFF,
              "the largest count fills twelve bits");
static_assert(SimulatedPort::MaxCount == CountMax && SimulatedPort::MidCount == ZeroVoltsCount,
              "the largest count and the count of 0 V");
static_assert(InputOf(SimulatedPort::InputBBit) == InputB && InputOf(0xFE) == InputA,
              "input bit of the control byte");
// Every range code in both fields, each with the other bits set and clear.
constexpr bool SameRangeFields() {
    for (std::uint8_t range = 0; range < 4; ++range)
        for (const std::uint8_t others : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
            const auto adc = ControlWithAdcRange(others, range);
            const auto dac = ControlWithDacRange(others, range);
            if (ModelField(adc, SimulatedPort::AdcRangeShift) != range ||
                ModelField(dac, SimulatedPort::DacRangeShift) != range)
                return false;
        }
    return true;
}
static_assert(SameRangeFields(), "range fields of the control byte");

} // namespace
