// The device's scan lists: channel lists as parameters, the scan list (ROUTe:SCAN), the channels'
// ranges and outputs named by their channels, the triggers that count and time the scans, and the
// tags a connection's readings carry.
#include "ScpiChannels.h"
#include "ScpiDevice.h"
#include "ScpiValues.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Scpi {

namespace {

std::size_t RangeIndex(std::uint8_t address, TInput input) {
    return static_cast<std::size_t>(address) * 2 + (input == InputB ? 1 : 0);
}

} // namespace

bool HasList(const TCall& call) {
    return !call.Parameters().empty() &&
           call.Parameters().back().Kind == TScpiParameter::TKind::Expression;
}

std::optional<std::vector<TScpiChannel>> ChannelListParameter(const TCall& call, std::size_t index,
                                                              TListTakes takes) {
    const TScpiParameter& parameter = call.Parameters()[index];
    if (parameter.Kind != TScpiParameter::TKind::Expression) {
        call.Error(ScpiError::DataType, "a channel list (@...) expected");
        return std::nullopt;
    }
    TScpiChannelList list = ParseScpiChannelList(parameter.Text);
    if (list.Error != 0) {
        call.Error(list.Error, list.Problem);
        return std::nullopt;
    }
    for (const TScpiChannel& channel : list.Channels) {
        if (takes == TListTakes::Inputs && channel.IsOutput()) {
            call.Error(ScpiError::IllegalParameterValue,
                       "channel " + std::to_string(channel.Number()) +
                           " is an output: this command takes input channels (ADDR1, ADDR2)");
            return std::nullopt;
        }
        if (takes == TListTakes::Outputs && !channel.IsOutput()) {
            call.Error(ScpiError::IllegalParameterValue,
                       "channel " + std::to_string(channel.Number()) +
                           " is an input: this command takes output channels (ADDR3)");
            return std::nullopt;
        }
    }
    if (!ModulesAnswer(call, list.Channels))
        return std::nullopt;
    return list.Channels;
}

// A list names modules the program may never have reached: the tester asks each once, by a read
// of its control register, which changes nothing on the module, and names those that are absent.
bool ModulesAnswer(const TCall& call, const std::vector<TScpiChannel>& channels) {
    if (channels.empty())
        return true;
    if (const std::string why = call.Instrument.Unreachable(); !why.empty()) {
        call.Error(ScpiDeviceError::NoModule, why);
        return false;
    }
    const std::string absent = call.Tester().CheckChannelModules(TesterChannels(channels));
    if (!absent.empty())
        call.Error(ScpiDeviceError::NoModule, absent);
    return absent.empty();
}

// ---- the scan list

void SetScan(TCall& call) {
    if (auto channels = ChannelListParameter(call, 0, TListTakes::Inputs))
        call.Instrument.ScanList = std::move(*channels);
}
void GetScan(TCall& call) {
    call.Response = FormatScpiChannelList(call.Instrument.ScanList);
}
void GetScanSize(TCall& call) {
    call.Response = Nr1(static_cast<long long>(call.Instrument.ScanList.size()));
}

namespace {

// The scan list and the range of each of its channels from [<range>,]<list>; whether they were
// taken (else the error is queued and nothing changed).
bool ConfigureScan(const TCall& call) {
    if (!HasList(call)) {
        call.Error(ScpiError::DataType, "a channel list (@...) expected");
        return false;
    }
    std::optional<TRange> range;
    if (call.Has(1)) {
        range = RangeParameter(call, 0);
        if (!range)
            return false;
    }
    auto channels = ChannelListParameter(call, call.Parameters().size() - 1, TListTakes::Inputs);
    if (!channels)
        return false;
    if (range)
        for (const TScpiChannel& channel : *channels)
            call.Instrument.SetChannelRange(channel.Address, *channel.Input, *range);
    call.Instrument.ScanList = std::move(*channels);
    return true;
}

} // namespace

void Configure(TCall& call) {
    ConfigureScan(call);
}

// MEASure:VOLTage? [<range>,]<list>: CONFigure with the list, then READ?: TRIGger:COUNt scans of
// it, answered when they are over. It changes the scan list, so another connection's run refuses
// it as it refuses CONFigure.
void MeasureScan(TCall& call) {
    if (!call.Session.ReadStarted) {
        if (call.Instrument.RunGoing() && call.Instrument.RunOwner() != &call.Session) {
            call.Error(ScpiError::SettingsConflict, call.Instrument.RunText());
            return;
        }
        if (!ConfigureScan(call))
            return;
    }
    Read(call);
}

// A second parameter is a channel list or none.
bool NoOtherSecond(const TCall& call) {
    if (!call.Has(1) || HasList(call))
        return true;
    call.Error(ScpiError::ParameterNotAllowed, "a second parameter is a channel list (@...)");
    return false;
}

// ---- ranges and outputs by their channels

void SetChannelRanges(TCall& call) {
    const auto range = RangeParameter(call, 0);
    if (!range)
        return;
    if (const auto channels = ChannelListParameter(call, 1, TListTakes::Inputs))
        for (const TScpiChannel& channel : *channels)
            call.Instrument.SetChannelRange(channel.Address, *channel.Input, *range);
}
void GetChannelRanges(TCall& call) {
    const auto channels = ChannelListParameter(call, 0, TListTakes::Inputs);
    if (!channels)
        return;
    std::string out;
    for (const TScpiChannel& channel : *channels)
        out += (out.empty() ? "" : ",") +
               Nr3(RangeVolts[call.Instrument.ChannelRange(channel.Address, *channel.Input)]);
    call.Response = out;
}

void HoldOutputRanges(TCall& call) {
    const auto range = RangeParameter(call, 0);
    if (!range)
        return;
    const auto channels = ChannelListParameter(call, 1, TListTakes::Outputs);
    if (!channels)
        return;
    // The server's own module has its output range in force, as without a list; another's is
    // held for the first write to it.
    for (const TScpiChannel& channel : *channels)
        if (channel.Address == call.Tester().ModuleAddress())
            call.Tester().SelectDacRange(*range);
        else
            call.Instrument.HoldOutputRange(channel.Address, *range);
}
void GetHeldOutputRanges(TCall& call) {
    const auto channels = ChannelListParameter(call, 0, TListTakes::Outputs);
    if (!channels)
        return;
    std::string out;
    for (const TScpiChannel& channel : *channels)
        out += (out.empty() ? "" : ",") +
               Nr3(RangeVolts[call.Instrument.HeldOutputRange(channel.Address)]);
    call.Response = out;
}

// ---- triggers

void SetTriggerCount(TCall& call) {
    if (const auto value = Whole(call, 0, 1, TScpiInstrument::MaxTriggerCount,
                                 TScpiInstrument::DefaultTriggerCount))
        call.Instrument.TriggerCount = *value;
}
void GetTriggerCount(TCall& call) {
    if (call.Has(0)) {
        if (const auto limit = LimitAsked(call, 1, TScpiInstrument::MaxTriggerCount,
                                          TScpiInstrument::DefaultTriggerCount))
            call.Response = Nr1(std::lround(*limit));
        return;
    }
    call.Response = Nr1(call.Instrument.TriggerCount);
}
void SetTriggerTimer(TCall& call) {
    const auto value = Numeric(call, 0, 0.0, TScpiInstrument::MaxSampleTimer, 0.0);
    if (!value)
        return;
    if (!(*value >= 0.0 && *value <= TScpiInstrument::MaxSampleTimer)) {
        call.Error(ScpiError::DataOutOfRange, "0 to 3600 s");
        return;
    }
    call.Instrument.TriggerTimer = *value;
}
void GetTriggerTimer(TCall& call) {
    if (call.Has(0)) {
        if (const auto limit = LimitAsked(call, 0.0, TScpiInstrument::MaxSampleTimer, 0.0))
            call.Response = Nr3(*limit);
        return;
    }
    call.Response = Nr3(call.Instrument.TriggerTimer);
}
void SetTriggerSource(TCall& call) {
    const TScpiParameter& source = call.Parameters()[0];
    if (IsChoice(source, "IMMediate"))
        call.Instrument.TriggerBus = false;
    else if (IsChoice(source, "BUS"))
        call.Instrument.TriggerBus = true;
    else
        call.Error(ScpiError::IllegalParameterValue, "IMMediate or BUS");
}
void GetTriggerSource(TCall& call) {
    call.Response = call.Instrument.TriggerBus ? "BUS" : "IMM";
}

// ---- the tags of a connection's readings

void SetReadChannel(TCall& call) {
    if (const auto on = OnOff(call, 0))
        call.Session.ReadChannel = *on;
}
void GetReadChannel(TCall& call) {
    call.Response = call.Session.ReadChannel ? "1" : "0";
}
void SetReadTime(TCall& call) {
    if (const auto on = OnOff(call, 0))
        call.Session.ReadTime = *on;
}
void GetReadTime(TCall& call) {
    call.Response = call.Session.ReadTime ? "1" : "0";
}

} // namespace Scpi

TRange TScpiInstrument::ChannelRange(std::uint8_t address, TInput input) const {
    return ChannelRanges[Scpi::RangeIndex(address, input)];
}
void TScpiInstrument::SetChannelRange(std::uint8_t address, TInput input, TRange range) {
    ChannelRanges[Scpi::RangeIndex(address, input)] = range;
}
TRange TScpiInstrument::HeldOutputRange(std::uint8_t address) const {
    return Tester.HeldOutputRange(address);
}
void TScpiInstrument::HoldOutputRange(std::uint8_t address, TRange range) {
    Tester.HoldOutputRange(address, range);
}

namespace Scpi {

// SOURce:VOLTage <volts>,<outputs>: each module's output at the range held for it. Every voltage
// is checked against every module's range before anything is written: a list is taken whole or
// not at all.
void SetLevels(TCall& call) {
    const auto volts = Numeric(call, 0, -RangeVolts[Range10V], RangeVolts[Range10V], 0.0);
    if (!volts)
        return;
    const auto channels = ChannelListParameter(call, 1, TListTakes::Outputs);
    if (!channels)
        return;
    TTester& tester = call.Tester();
    for (const TScpiChannel& channel : *channels) {
        const TRange range = channel.Address == tester.ModuleAddress()
                                 ? tester.OutputRange()
                                 : tester.HeldOutputRange(channel.Address);
        if (const TOutputCountOfVolts count = OutputCountOfVolts(*volts, range); !count.Count) {
            call.Error(ScpiError::DataOutOfRange,
                       "channel " + std::to_string(channel.Number()) + ": " + count.Refusal);
            return;
        }
    }
    for (const TScpiChannel& channel : *channels)
        tester.SetModuleOutputVolts(channel.Address, *volts);
}

} // namespace Scpi
