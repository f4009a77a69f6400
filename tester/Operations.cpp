// Measurement, output, range selection and reset.
#include "Tester.h"

namespace {

constexpr const char* ResetOutputText = "2048";

} // namespace

TInputReading TTester::Measure() {
    const std::uint8_t id = Bus.ReadPort(ControlRegister(Address));
    const std::uint8_t high = Bus.ReadPort(DataRegister1(Address));
    const std::uint8_t low = Bus.ReadPort(DataRegister0(Address));
    return DecodeInput(id, high, low, AdcScale);
}

std::uint8_t TTester::Identify() {
    return Bus.ReadPort(ControlRegister(Address));
}

TPollTexts TTester::Poll() {
    const TInputReading reading = Measure();
    // The count is shown in full also when the input is over its range; the voltage is not.
    return {FormatInteger(reading.IdByte), FormatInteger(reading.Count),
            reading.Overrange ? std::string("overrange") : FormatVolts(reading.Volts)};
}

std::string TTester::SetOutputText(const std::string& text) {
    OutputText = text;
    const std::uint16_t count = OutputCountOfText(text);
    const TOutputBytes output = OutputBytes(count);
    Bus.SetPort(DataRegister0(Address), output.High);
    Bus.SetPort(DataRegister1(Address), output.Low);
    return FormatVolts(OutputVolts(count, DacScale));
}

std::string TTester::SelectDacRange(std::uint8_t range) {
    ControlByte = ControlWithDacRange(ControlByte, range);
    Bus.SetPort(ControlRegister(Address), ControlByte);
    DacScale = RangeScale[DacRangeOf(ControlByte)];
    // The same count now stands for another voltage: send it again and show it at the new scale.
    return SetOutputText(OutputText);
}

void TTester::SelectAdcRange(std::uint8_t range) {
    ControlByte = ControlWithAdcRange(ControlByte, range);
    Bus.SetPort(ControlRegister(Address), ControlByte);
    AdcScale = RangeScale[AdcRangeOf(ControlByte)];
}

void TTester::SelectInput(std::uint8_t input) {
    ControlByte = ControlWithInput(ControlByte, input);
    Bus.SetPort(ControlRegister(Address), ControlByte);
}

// The repeated selections below are the module's established reset sequence; technicians compare
// bus traces against it, so it is kept write for write.
std::string TTester::Reset() {
    const bool dacRangeChanged = DacRangeOf(ControlByte) != Range10V;
    const bool adcRangeChanged = AdcRangeOf(ControlByte) != Range10V;
    const bool inputChanged = InputOf(ControlByte) != InputA;

    if (dacRangeChanged)
        SelectDacRange(Range10V);
    std::string volts = SelectDacRange(Range10V);
    SelectAdcRange(Range10V);
    if (adcRangeChanged)
        SelectAdcRange(Range10V);
    SelectInput(InputA);
    if (inputChanged)
        SelectInput(InputA);
    if (OutputText != ResetOutputText)
        volts = SetOutputText(ResetOutputText);
    return volts;
}
