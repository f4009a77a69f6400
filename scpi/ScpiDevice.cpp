// The device's commands: the module's port and address, its input and output, the settings of the
// runs of samples and their format, *RST and *TST? on the tester.
#include "ScpiDevice.h"

#include "Lpt.h"
#include "PortKeeper.h"
#include "ScpiValues.h"
#include "SelfTest.h"

#include <cmath>
#include <string>

namespace ScpiDeviceError {

const char* Text(int code) {
    switch (code) {
    case NoModule:
        return "Module not answering";
    case SelfTestFailed:
        return "Self-test failed";
    default:
        return nullptr;
    }
}

} // namespace ScpiDeviceError

namespace Scpi {

// The smallest range whose full scale holds the magnitude: 10, 4, 1 or 0.4 V.
std::optional<TRange> RangeParameter(const TCall& call, std::size_t index) {
    const auto volts =
        Numeric(call, index, RangeVolts[Range400mV], RangeVolts[Range10V], RangeVolts[Range10V]);
    if (!volts)
        return std::nullopt;
    const double magnitude = std::fabs(*volts);
    for (std::uint8_t range = Range400mV;; --range) {
        if (magnitude <= RangeVolts[range] * (1.0 + 1e-9))
            return static_cast<TRange>(range);
        if (range == Range10V)
            break;
    }
    call.Error(ScpiError::DataOutOfRange, "the largest range is 10 V");
    return std::nullopt;
}

// Before a command writes: the module must answer, as korvan12-cli checks before its writes. A
// port not taken is not even asked: the reason is the one the log gave.
bool ModuleAnswers(const TCall& call) {
    if (const std::string why = call.Instrument.Unreachable(); !why.empty()) {
        call.Error(ScpiDeviceError::NoModule, why);
        return false;
    }
    const TModuleCheck check = call.Tester().CheckModule();
    if (!check.Answers)
        call.Error(ScpiDeviceError::NoModule, "no module answers at " + call.Tester().Where() +
                                                  " (identification byte " +
                                                  FormatInteger(check.IdByte) + ")");
    return check.Answers;
}

// The value of a reading: volts, the overflow value when over range, "not a number" without a
// module.
double ReadingValue(const TInputReading& reading) {
    if (reading.IdByte != ModuleIdByte)
        return NotANumberValue;
    return reading.Overrange ? OverflowValue : reading.Volts;
}

void ReportMissing(const TCall& call, long missing, long taken) {
    if (missing <= 0)
        return;
    std::string why = call.Instrument.Unreachable();
    if (why.empty())
        why = "no module answers at " + call.Tester().Where();
    call.Error(ScpiDeviceError::NoModule, Nr1(missing) + " of " + Nr1(taken) +
                                              " readings without the identification byte: " + why);
}

namespace {

double OutputVoltsOf(std::uint16_t count, const TTester& tester) {
    return static_cast<double>(tester.OutputVoltsOf(count));
}

} // namespace

// A reset ends a run of samples as ABORt does, before the settings it ran with go back.
void ResetCommand(TCall& call) {
    call.Instrument.AbortRun();
    call.Instrument.ResetSettings();
    call.Session.KeepTimes = false;
    if (ModuleAnswers(call))
        call.Tester().Reset();
}

void SelfTest(TCall& call) {
    // The self-test korvan12-cli runs, from the defaults its command line starts from: input A,
    // both ranges 10 V.
    TTester& tester = call.Tester();
    if (const std::string why = call.Instrument.Unreachable(); !why.empty()) {
        call.Error(ScpiDeviceError::NoModule, why);
        call.Response = "1";
        return;
    }
    tester.SelectSettings({});
    const TSelfTestVerdict verdict = RunSelfTest(tester);
    call.Response = verdict.Passed() ? "0" : "1";
    if (!verdict.Passed())
        call.Error(ScpiDeviceError::SelfTestFailed, verdict.Reason);
}

// ---- SYSTem:MODule

// The port served is scanned as it is held; the other is opened for the scan alone and given
// back after. A port that cannot be scanned is left out of the list and said so in the queue.
void Catalog(TCall& call) {
    std::string list;
    for (const platform::Lpt lpt : platform::BothLpts) {
        TPortScan scan;
        if (lpt == call.Tester().Port())
            scan.Problem = call.Instrument.Unreachable();
        if (scan.Problem.empty())
            scan = call.Tester().ScanPortAlone(lpt);
        if (!scan.Problem.empty())
            call.Error(ScpiDeviceError::NoModule,
                       std::string(platform::NameOf(lpt)) + " not scanned: " + scan.Problem);
        for (const TCandidateReading& candidate : scan.Readings) {
            if (candidate.IdByte != ModuleIdByte)
                continue;
            if (!list.empty())
                list += ',';
            list += std::string("\"") + platform::NameOf(lpt) + ',' +
                    FormatInteger(candidate.Address) + '"';
        }
    }
    call.Response = list.empty() ? "\"\"" : list;
}

void SetPort(TCall& call) {
    const TScpiParameter& parameter = call.Parameters()[0];
    for (const platform::Lpt lpt : platform::BothLpts)
        if (IsChoice(parameter, platform::NameOf(lpt))) {
            TPortKeeper* keeper = call.Instrument.Keeper;
            if (keeper == nullptr) {
                call.Tester().UsePort(lpt);
            } else if (const std::string problem =
                           keeper->Switch(lpt, call.Instrument.Environment.Clock());
                       !problem.empty()) {
                call.Error(ScpiDeviceError::NoModule, problem);
            }
            return;
        }
    call.Error(ScpiError::IllegalParameterValue, "LPT1 or LPT2");
}
void GetPort(TCall& call) {
    call.Response = platform::NameOf(call.Tester().Port());
}
void SetAddress(TCall& call) {
    if (const auto value = Whole(call, 0, 0, 255, DefaultModuleAddress))
        call.Tester().SetModuleAddress(static_cast<std::uint8_t>(*value));
}
void GetAddress(TCall& call) {
    if (call.Has(0)) {
        if (const auto limit = LimitAsked(call, 0, 255, DefaultModuleAddress))
            call.Response = Nr1(std::lround(*limit));
        return;
    }
    call.Response = Nr1(call.Tester().ModuleAddress());
}

// ---- measurement

void Measure(TCall& call) {
    if (call.Has(0)) {
        const auto range = RangeParameter(call, 0);
        if (!range)
            return;
        const TScpiSession* owner = call.Instrument.RunOwner();
        if (call.Instrument.RunGoing() && owner != &call.Session) {
            call.Error(ScpiError::SettingsConflict, call.Instrument.RunText());
            return;
        }
        if (!ModuleAnswers(call)) {
            call.Response = Nr3(NotANumberValue);
            return;
        }
        call.Tester().SelectAdcRange(*range);
    }
    const TInputReading reading = call.Tester().Measure();
    call.Instrument.Note(reading);
    ReportMissing(call, reading.IdByte == ModuleIdByte ? 0 : 1, 1);
    call.Response = Nr3(ReadingValue(reading));
}

void MeasureCount(TCall& call) {
    const TInputReading reading = call.Tester().Measure();
    call.Instrument.Note(reading);
    ReportMissing(call, reading.IdByte == ModuleIdByte ? 0 : 1, 1);
    call.Response = Nr1(reading.Count) + ',' + (reading.Positive ? "1" : "0") + ',' +
                    (reading.Overrange ? "1" : "0") + ',' + Nr1(reading.IdByte);
}

void SetInputRange(TCall& call) {
    const auto range = RangeParameter(call, 0);
    if (range && ModuleAnswers(call))
        call.Tester().SelectAdcRange(*range);
}

namespace {

// A range query: the range in use, or with MIN, MAX or DEF the range that names.
template <TRange (TTester::*RangeOf)() const> void GetRange(TCall& call) {
    if (call.Has(0)) {
        if (const auto limit = LimitAsked(call, RangeVolts[Range400mV], RangeVolts[Range10V],
                                          RangeVolts[Range10V]))
            call.Response = Nr3(*limit);
        return;
    }
    call.Response = Nr3(RangeVolts[(call.Tester().*RangeOf)()]);
}

} // namespace

void GetInputRange(TCall& call) {
    GetRange<&TTester::InputRange>(call);
}
void GetOutputRange(TCall& call) {
    GetRange<&TTester::OutputRange>(call);
}

void SetInput(TCall& call) {
    const TScpiParameter& parameter = call.Parameters()[0];
    const bool a = IsChoice(parameter, "A");
    if (!a && !IsChoice(parameter, "B")) {
        call.Error(ScpiError::IllegalParameterValue, "A or B");
        return;
    }
    if (ModuleAnswers(call))
        call.Tester().SelectInput(a ? InputA : InputB);
}
void GetInput(TCall& call) {
    call.Response = ScpiWire::InputTexts[call.Tester().Input() == InputB ? InputB : InputA];
}

// ---- source

void SetLevel(TCall& call) {
    TTester& tester = call.Tester();
    const double most = OutputVoltsOf(0, tester);
    const double least = OutputVoltsOf(CountMax, tester);
    const auto volts = Numeric(call, 0, least, most, 0.0);
    if (!volts)
        return;
    const TOutputCountOfVolts count = tester.OutputCountOf(*volts);
    if (!count.Count) {
        call.Error(ScpiError::DataOutOfRange, Nr3(least) + " V to " + Nr3(most) + " V at the " +
                                                  Nr3(RangeVolts[tester.OutputRange()]) +
                                                  " V range");
        return;
    }
    if (ModuleAnswers(call))
        tester.SetOutputCount(*count.Count);
}
void GetLevel(TCall& call) {
    const TTester& tester = call.Tester();
    if (call.Has(0)) {
        if (const auto limit =
                LimitAsked(call, OutputVoltsOf(CountMax, tester), OutputVoltsOf(0, tester), 0.0))
            call.Response = Nr3(*limit);
        return;
    }
    call.Response = Nr3(OutputVoltsOf(tester.OutputCount(), tester));
}

void SetOutputRange(TCall& call) {
    const auto range = RangeParameter(call, 0);
    if (range && ModuleAnswers(call))
        call.Tester().SelectDacRange(*range);
}

void SetCount(TCall& call) {
    if (const auto count = Whole(call, 0, 0, CountMax, ZeroVoltsCount);
        count && ModuleAnswers(call))
        call.Tester().SetOutputCount(static_cast<std::uint16_t>(*count));
}
void GetCount(TCall& call) {
    if (call.Has(0)) {
        if (const auto limit = LimitAsked(call, 0, CountMax, ZeroVoltsCount))
            call.Response = Nr1(std::lround(*limit));
        return;
    }
    call.Response = Nr1(call.Tester().OutputCount());
}

// ---- samples and format

void SetSampleCount(TCall& call) {
    if (const auto value =
            Whole(call, 0, 1, TScpiInstrument::MaxSampleCount, TScpiInstrument::DefaultSampleCount))
        call.Instrument.SampleCount = *value;
}
void GetSampleCount(TCall& call) {
    if (call.Has(0)) {
        if (const auto limit = LimitAsked(call, 1, TScpiInstrument::MaxSampleCount,
                                          TScpiInstrument::DefaultSampleCount))
            call.Response = Nr1(std::lround(*limit));
        return;
    }
    call.Response = Nr1(call.Instrument.SampleCount);
}
void SetSampleTimer(TCall& call) {
    const auto value = Numeric(call, 0, 0.0, TScpiInstrument::MaxSampleTimer, 0.0);
    if (!value)
        return;
    if (!(*value >= 0.0 && *value <= TScpiInstrument::MaxSampleTimer)) {
        call.Error(ScpiError::DataOutOfRange, "0 to 3600 s");
        return;
    }
    call.Instrument.SampleTimer = *value;
}
void SetSampleTimes(TCall& call) {
    const TScpiParameter& keep = call.Parameters()[0];
    if (IsChoice(keep, "ON") || (keep.Kind == TScpiParameter::TKind::Numeric && keep.Number == 1.0))
        call.Session.KeepTimes = true;
    else if (IsChoice(keep, "OFF") ||
             (keep.Kind == TScpiParameter::TKind::Numeric && keep.Number == 0.0))
        call.Session.KeepTimes = false;
    else
        call.Error(ScpiError::IllegalParameterValue, "ON or OFF");
}
void GetSampleTimes(TCall& call) {
    call.Response = call.Session.KeepTimes ? "1" : "0";
}
void GetSampleTimer(TCall& call) {
    if (call.Has(0)) {
        if (const auto limit = LimitAsked(call, 0.0, TScpiInstrument::MaxSampleTimer, 0.0))
            call.Response = Nr3(*limit);
        return;
    }
    call.Response = Nr3(call.Instrument.SampleTimer);
}

void SetFormat(TCall& call) {
    const TScpiParameter& type = call.Parameters()[0];
    TScpiInstrument& instrument = call.Instrument;
    if (IsChoice(type, "ASCii")) {
        // An ASCII length is taken and ignored: the values are always NR3.
        if (call.Has(1) && call.Parameters()[1].Kind != TScpiParameter::TKind::Numeric) {
            call.Error(ScpiError::DataType, "a number expected");
            return;
        }
        instrument.Format = TScpiFormat::Ascii;
        return;
    }
    if (!IsChoice(type, "REAL")) {
        call.Error(ScpiError::IllegalParameterValue, "ASCii or REAL");
        return;
    }
    double bits = 32.0;
    if (call.Has(1)) {
        const auto value = Numeric(call, 1, 32.0, 64.0, 32.0);
        if (!value)
            return;
        bits = *value;
    }
    if (bits != 32.0 && bits != 64.0) {
        call.Error(ScpiError::IllegalParameterValue, "REAL,32 or REAL,64");
        return;
    }
    instrument.Format = bits == 32.0 ? TScpiFormat::Real32 : TScpiFormat::Real64;
}
void GetFormat(TCall& call) {
    switch (call.Instrument.Format) {
    case TScpiFormat::Ascii:
        call.Response = "ASC,0";
        break;
    case TScpiFormat::Real32:
        call.Response = "REAL,32";
        break;
    case TScpiFormat::Real64:
        call.Response = "REAL,64";
        break;
    }
}
void SetByteOrder(TCall& call) {
    const TScpiParameter& order = call.Parameters()[0];
    if (IsChoice(order, "NORMal"))
        call.Instrument.Swapped = false;
    else if (IsChoice(order, "SWAPped"))
        call.Instrument.Swapped = true;
    else
        call.Error(ScpiError::IllegalParameterValue, "NORMal or SWAPped");
}
void GetByteOrder(TCall& call) {
    call.Response = call.Instrument.Swapped ? "SWAP" : "NORM";
}

} // namespace Scpi

void TScpiInstrument::Note(const TInputReading& reading) {
    SetQuestionable(ScpiStatus::Voltage, reading.IdByte == ModuleIdByte && reading.Overrange);
}

std::string TScpiInstrument::Unreachable() const {
    return Keeper != nullptr && !Keeper->Taken() ? Keeper->Reason() : std::string();
}

void TScpiInstrument::StepPort(double now) {
    if (Keeper != nullptr && Keeper->Step(now))
        AbortRun(); // its readings from here on would come from no module
}

std::optional<double> TScpiInstrument::PortDue() const {
    return Keeper != nullptr ? Keeper->NextDue() : std::nullopt;
}

void TScpiInstrument::ResetSettings() {
    SampleCount = DefaultSampleCount;
    SampleTimer = 0.0;
    Format = TScpiFormat::Ascii;
    Swapped = false;
}
