// What a scan over several modules needs of the tester: the settings it last wrote to each module,
// the output range it holds for each, the visit of a channel and the check of a list's modules.
#include "Module.h"
#include "ModuleBus.h"
#include "Tester.h"

namespace {

std::uint8_t ControlOf(const TModuleSettings& settings) {
    return ControlWithDacRange(
        ControlWithAdcRange(ControlWithInput(0, settings.Input), settings.InputRange),
        settings.OutputRange);
}

TModuleSettings SettingsOf(std::uint8_t control) {
    return {static_cast<TInput>(InputOf(control)), static_cast<TRange>(AdcRangeOf(control)),
            static_cast<TRange>(DacRangeOf(control))};
}

} // namespace

void TTester::WriteControl(std::uint8_t address, std::uint8_t control) {
    Bus->SetPort(ControlRegister(address), control);
    Written[address] = SettingsOf(control);
}

void TTester::ForgetWritten() {
    Written.fill(std::nullopt);
}

std::optional<TModuleSettings> TTester::WrittenSettings(std::uint8_t address) const {
    return Written[address];
}

void TTester::HoldOutputRange(std::uint8_t address, TRange range) {
    HeldOutputRanges[address] = range;
}

TRange TTester::HeldOutputRange(std::uint8_t address) const {
    // The tester's own module has its output range in force, which its output count is sent at.
    if (address == Address && Written[address])
        return Written[address]->OutputRange;
    return HeldOutputRanges[address];
}

bool TTester::SelectChannel(const TChannel& channel) {
    const TModuleSettings wanted{channel.Input, channel.Range, HeldOutputRange(channel.Address)};
    if (Written[channel.Address] == wanted)
        return false;
    const std::uint8_t control = ControlOf(wanted);
    WriteControl(channel.Address, control);
    if (channel.Address == Address) {
        ControlByte = control;
        AdcScale = RangeScale[AdcRangeOf(control)];
        DacScale = RangeScale[DacRangeOf(control)];
    }
    return true;
}

TInputReading TTester::MeasureChannel(const TChannel& channel) {
    const std::uint8_t id = Bus->ReadPort(ControlRegister(channel.Address));
    const std::uint8_t high = Bus->ReadPort(DataRegister1(channel.Address));
    const std::uint8_t low = Bus->ReadPort(DataRegister0(channel.Address));
    return DecodeInput(id, high, low, RangeScale[channel.Range & 0x03]);
}

std::string TTester::CheckChannelModules(const std::vector<TChannel>& channels) {
    std::array<bool, 256> checked{};
    std::vector<std::uint8_t> absent;
    for (const TChannel& channel : channels) {
        if (checked[channel.Address])
            continue;
        checked[channel.Address] = true;
        if (Bus->ReadPort(ControlRegister(channel.Address)) != ModuleIdByte)
            absent.push_back(channel.Address);
    }
    if (absent.empty())
        return std::string();
    std::string named;
    for (std::size_t i = 0; i < absent.size(); ++i) {
        if (i > 0)
            named += i + 1 == absent.size() ? " and " : ", ";
        named += FormatInteger(absent[i]);
    }
    return "no module answers at " + Bus->PortName() +
           (absent.size() == 1 ? " address " : " addresses ") + named +
           "; nothing was taken from the list";
}
