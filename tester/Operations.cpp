// Measurement, output, range selection and reset.
#include "Module.h"
#include "ModuleBus.h"
#include "Tester.h"

namespace {

// What Reset sends and the window shows: the output count of 0 V.
const std::string ResetOutputText = FormatInteger(ZeroVoltsCount);

} // namespace

TOutputCountOfVolts OutputCountOfVolts(double volts, TRange range) {
    const double scale = RangeScale[range];
    TOutputCountOfVolts result{NearestOutputCount(volts, scale), {}};
    if (!result.Count)
        result.Refusal = FixedText(volts, 4) + " V is outside the " + RangeCaption(range) +
                         " output range, " + FormatVolts(OutputVolts(CountMax, scale)) + " V to " +
                         FormatVolts(OutputVolts(0, scale)) + " V";
    return result;
}

TInputReading TTester::Measure() {
    const std::uint8_t id = Bus->ReadPort(ControlRegister(Address));
    const std::uint8_t high = Bus->ReadPort(DataRegister1(Address));
    const std::uint8_t low = Bus->ReadPort(DataRegister0(Address));
    return DecodeInput(id, high, low, AdcScale);
}

std::uint8_t TTester::Identify() {
    return Bus->ReadPort(ControlRegister(Address));
}

TModuleCheck TTester::CheckModule() {
    const std::uint8_t id = Identify();
    return CheckOf({id, 0, false, false, 0.0});
}

TModuleCheck TTester::CheckOf(const TInputReading& reading) const {
    return CheckOf(reading, Address);
}

TModuleCheck TTester::CheckOf(const TInputReading& reading, std::uint8_t address) const {
    const std::uint8_t id = reading.IdByte;
    if (reading.FromModule())
        return {true, id, {}};
    return {false, id,
            "no module answers at " + Bus->PortName() + " address " + FormatInteger(address) +
                " (identification byte " + FormatInteger(id) + ", not " +
                FormatInteger(ModuleIdByte) + ")"};
}

std::string TTester::Where() const {
    return Bus->PortName() + " address " + FormatInteger(Address);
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
    Bus->SetPort(DataRegister0(Address), output.High);
    Bus->SetPort(DataRegister1(Address), output.Low);
    return FormatVolts(OutputVolts(count, DacScale));
}

long double TTester::SetOutputCount(std::uint16_t count) {
    // The text a window would hold for it, so that OutputText describes the module either way.
    SetOutputText(FormatInteger(count));
    return OutputVoltsOf(count);
}

std::optional<std::uint16_t> TTester::SetOutputVolts(double volts) {
    const std::optional<std::uint16_t> count = NearestOutputCount(volts, DacScale);
    if (count)
        SetOutputCount(*count);
    return count;
}

TOutputCountOfVolts TTester::OutputCountOf(double volts) const {
    return OutputCountOfVolts(volts, OutputRange());
}

std::uint16_t TTester::OutputCount() const {
    return OutputCountOfText(OutputText);
}

long double TTester::OutputVoltsOf(std::uint16_t count) const {
    return OutputVolts(count, DacScale);
}

TRange TTester::OutputRange() const {
    return static_cast<TRange>(DacRangeOf(ControlByte));
}

TRange TTester::InputRange() const {
    return static_cast<TRange>(AdcRangeOf(ControlByte));
}

TInput TTester::Input() const {
    return static_cast<TInput>(InputOf(ControlByte));
}

void TTester::SetOutputRange(TRange range) {
    ControlByte = ControlWithDacRange(ControlByte, range);
    WriteControl(Address, ControlByte);
    DacScale = RangeScale[DacRangeOf(ControlByte)];
    // The same count now stands for another voltage: send it again.
    SetOutputText(OutputText);
}

std::string TTester::SelectDacRange(TRange range) {
    SetOutputRange(range);
    return FormatVolts(OutputVoltsOf(OutputCount()));
}

void TTester::SelectAdcRange(TRange range) {
    ControlByte = ControlWithAdcRange(ControlByte, range);
    WriteControl(Address, ControlByte);
    AdcScale = RangeScale[AdcRangeOf(ControlByte)];
}

void TTester::SelectInput(TInput input) {
    ControlByte = ControlWithInput(ControlByte, input);
    WriteControl(Address, ControlByte);
}

void TTester::SelectInputAndRange(TInput input, TRange range) {
    const std::uint8_t control = ControlWithAdcRange(ControlWithInput(ControlByte, input), range);
    if (control == ControlByte)
        return;
    ControlByte = control;
    WriteControl(Address, ControlByte);
    AdcScale = RangeScale[AdcRangeOf(ControlByte)];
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
