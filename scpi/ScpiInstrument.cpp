// The command tree and what each command does on the tester; the session's message loop, error
// queue and status registers.
#include "ScpiInstrument.h"

#include "Acquisition.h"
#include "Lpt.h"
#include "Module.h"
#include "PortKeeper.h"
#include "SelfTest.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <sstream>
#include <utility>

namespace {

// SCPI's overflow value, and its "not a number" for a reading the module did not give.
constexpr double OverflowValue = 9.9e37;
constexpr double NotANumberValue = 9.91e37;

// ESR bits.
constexpr std::uint8_t OperationComplete = 0x01;
constexpr std::uint8_t QueryErrorBit = 0x04;
constexpr std::uint8_t DeviceErrorBit = 0x08;
constexpr std::uint8_t ExecutionErrorBit = 0x10;
constexpr std::uint8_t CommandErrorBit = 0x20;
// Status byte bits.
constexpr std::uint8_t QuestionableBit = 0x08; // QUEStionable summary
constexpr std::uint8_t ErrorQueueBit = 0x04;   // EAV
constexpr std::uint8_t MessageBit = 0x10;      // MAV
constexpr std::uint8_t EventSummaryBit = 0x20; // ESB
constexpr std::uint8_t ServiceBit = 0x40;      // MSS / RQS
constexpr std::uint8_t OperationBit = 0x80;    // OPERation summary
// A status register's event and enable registers hold 15 bits; bit 15 is always 0.
constexpr long StatusRegisterMax = 32767;

std::string Nr1(long long value) {
    return std::to_string(value);
}

// Gives six digits after the point, so 1.5 becomes 1.500000E+00. to_chars takes no notice of the
// locale, so the decimal point cannot turn into a comma, which separates values in an answer.
std::string Nr3(double value) {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::scientific, 6);
    // to_chars writes no terminating zero, so the end of the text comes from result.ptr.
    std::string text(buffer.data(), result.ptr);
    for (char& c : text)
        if (c == 'e')
            c = 'E';
    return text;
}

// What a handler works with. It answers by filling Response, reports through Error, and asks to be
// run again by setting Wait. Response and Wait refer to locals of TScpiSession::Continue, so
// nothing may keep a TCall after the handler returns.
struct TCall {
    TScpiSession& Session;
    TScpiInstrument& Instrument;
    const TScpiUnit& Unit;
    std::string& Response;
    // True when output is already pending, from an earlier unit of this message or because the
    // caller of TScpiSession::Run said so.
    bool MessageAvailable;
    // Set by a command that cannot finish while the run of samples goes: it runs again, with the
    // rest of its message, once the run is over.
    bool& Wait;

    TTester& Tester() const { return Instrument.Tester; }
    const std::vector<TScpiParameter>& Parameters() const { return Unit.Parameters; }
    bool Has(std::size_t index) const { return index < Unit.Parameters.size(); }
    void Error(int code, const std::string& detail = {}) const { Session.PushError(code, detail); }
};

using THandler = void (*)(TCall&);

// What a command does to a run of samples that another connection started.
enum class TRunUse {
    Any,      // reads the run's data or a setting, or leaves the module as it is
    Disturbs, // changes a setting: refused during another's run, applied to a yielding one
    TakesBus  // takes the bus for itself: refused during another's run, ends a yielding one
};

// One row of the command tree. Continue checks the parameter count against both limits before the
// call, so a handler may use the first MinParameters parameters unchecked and has to ask Has for
// the optional ones.
struct TCommand {
    const char* Pattern;
    std::size_t MinParameters;
    std::size_t MaxParameters;
    THandler Handler;
    TRunUse Run = TRunUse::Any;
};

// Whether character data is a choice, in its short or long form (a pattern node such as "ASCii").
bool IsChoice(const TScpiParameter& parameter, const char* choice) {
    if (parameter.Kind != TScpiParameter::TKind::Character)
        return false;
    // The choice is parsed as a header pattern and the text is its sole node, so parameters take
    // short and long forms by the same rule as headers.
    return MatchesScpiPattern(ParseScpiPattern(choice), {parameter.Text});
}

// The value MINimum, MAXimum or DEFault stands for, when the parameter is one of them.
std::optional<double> NamedLimit(const TScpiParameter& parameter, double minimum, double maximum,
                                 double byDefault) {
    if (IsChoice(parameter, "MINimum"))
        return minimum;
    if (IsChoice(parameter, "MAXimum"))
        return maximum;
    if (IsChoice(parameter, "DEFault"))
        return byDefault;
    return std::nullopt;
}

// A numeric parameter, or MINimum, MAXimum or DEFault; anything else is an error, queued.
std::optional<double> Numeric(const TCall& call, std::size_t index, double minimum, double maximum,
                              double byDefault) {
    // A number is returned as sent, without a range check: the limits here only answer MIN and
    // MAX, and each caller has to compare the result with its own range.
    const TScpiParameter& parameter = call.Parameters()[index];
    if (parameter.Kind == TScpiParameter::TKind::Numeric)
        return parameter.Number;
    if (const auto named = NamedLimit(parameter, minimum, maximum, byDefault))
        return named;
    // A word that is none of the three is a wrong value, while a parameter of another kind is a
    // wrong type, so the two get different codes.
    if (parameter.Kind == TScpiParameter::TKind::Character)
        call.Error(ScpiError::IllegalParameterValue, parameter.Text);
    else
        call.Error(ScpiError::DataType, "a number, MIN, MAX or DEF expected");
    return std::nullopt;
}

// A whole number in [minimum, maximum]; NR2 and NR3 round to the nearest, as 488.2 asks.
std::optional<long> Whole(const TCall& call, std::size_t index, long minimum, long maximum,
                          long byDefault) {
    const auto value = Numeric(call, index, static_cast<double>(minimum),
                               static_cast<double>(maximum), static_cast<double>(byDefault));
    if (!value)
        return std::nullopt;
    // Rounding comes before the range check: with 0 to 255, a value of 255.4 passes as 255, while
    // 255.6 becomes 256 and is refused.
    const double rounded = std::round(*value);
    // Negated as a whole so that a NaN, for which both comparisons are false, is refused too. The
    // check also keeps the cast to long below within range.
    if (!(rounded >= static_cast<double>(minimum) && rounded <= static_cast<double>(maximum))) {
        call.Error(ScpiError::DataOutOfRange,
                   Nr1(minimum) + " to " + Nr1(maximum) + ", not " + call.Parameters()[index].Text);
        return std::nullopt;
    }
    return static_cast<long>(rounded);
}

// A query of a numeric setting may ask for its MINimum, MAXimum or DEFault instead of the setting.
std::optional<double> LimitAsked(TCall& call, double minimum, double maximum, double byDefault) {
    // An empty result means either that no parameter was given or that it was refused with an
    // error queued. Callers therefore test Has(0) themselves first, so that a refused word answers
    // nothing instead of the present setting.
    if (!call.Has(0))
        return std::nullopt;
    if (const auto named = NamedLimit(call.Parameters()[0], minimum, maximum, byDefault))
        return named;
    call.Error(ScpiError::IllegalParameterValue, "MIN, MAX or DEF");
    return std::nullopt;
}

// The smallest range whose full scale holds the magnitude: 10, 4, 1 or 0.4 V.
std::optional<TRange> RangeParameter(const TCall& call, std::size_t index) {
    const auto volts =
        Numeric(call, index, RangeVolts[Range400mV], RangeVolts[Range10V], RangeVolts[Range10V]);
    if (!volts)
        return std::nullopt;
    const double magnitude = std::fabs(*volts);
    // Walks from the smallest range to the largest: 0.5 V is too much for 0.4 V and takes the 1 V
    // range, 12 V fits none and is refused. This needs consecutive range codes with Range10V the
    // lowest. The exit test stands before the decrement because the counter is unsigned and cannot
    // go below zero.
    for (std::uint8_t range = Range400mV;; --range) {
        // The small relative margin lets a value that arithmetic left just above a full scale
        // still take that range, such as 0.4000000002 for 0.4 V. A NaN fails the comparison for
        // each range and ends in the error below.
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
    // A missing module takes precedence over the overrange flag: such a reading gives 9.91E37, not
    // 9.9E37.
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

double OutputVoltsOf(std::uint16_t count, const TTester& tester) {
    return static_cast<double>(tester.OutputVoltsOf(count));
}

// ---- common commands

void Identify(TCall& call) {
    call.Response = std::string(ScpiIdentity::Maker) + ',' + ScpiIdentity::Model + ',' +
                    ScpiIdentity::SerialNumber + ',' + call.Instrument.Environment.Version;
}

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
    tester.SelectControl(0);
    const TSelfTestVerdict verdict = RunSelfTest(tester);
    call.Response = verdict.Passed() ? "0" : "1";
    if (!verdict.Passed())
        call.Error(ScpiDeviceError::SelfTestFailed, verdict.Reason);
}

void ClearStatus(TCall& call) {
    // Clears this connection's queue and events only; its enable registers stay. The conditions
    // belong to the instrument and stay as well, so one that is still on raises no new event until
    // it has gone off and come on again.
    call.Session.Errors.clear();
    call.Session.EventStatus = 0;
    call.Session.OperationEvent = 0;
    call.Session.QuestionableEvent = 0;
}

void SetEventEnable(TCall& call) {
    if (const auto value = Whole(call, 0, 0, 255, 0))
        call.Session.EventStatusEnable = static_cast<std::uint8_t>(*value);
}
void GetEventEnable(TCall& call) {
    call.Response = Nr1(call.Session.EventStatusEnable);
}
void GetEventStatus(TCall& call) {
    call.Response = Nr1(call.Session.EventStatus);
    call.Session.EventStatus = 0;
}
// Every command has ended by the time the next one is read; a run of samples ends later.
void OperationCompleteCommand(TCall& call) {
    // Does not hold up the message, unlike *OPC? and *WAI. During a run the bit is left to EndRun,
    // which sets it when the run finishes or is aborted.
    if (call.Instrument.RunGoing())
        call.Session.OperationCompletePending = true;
    else
        call.Session.EventStatus |= OperationComplete;
}
void OperationCompleteQuery(TCall& call) {
    // Waiting leaves the response empty. Continue stops at this unit, and Resume runs the query
    // again after the run, when it answers 1.
    if (call.Instrument.RunGoing())
        call.Wait = true;
    else
        call.Response = "1";
}
void SetServiceEnable(TCall& call) {
    // The service bit is dropped because it is the summary of the others and cannot ask for
    // itself: 255 is stored as 191.
    if (const auto value = Whole(call, 0, 0, 255, 0))
        call.Session.ServiceRequestEnable = static_cast<std::uint8_t>(*value & ~ServiceBit);
}
void GetServiceEnable(TCall& call) {
    call.Response = Nr1(call.Session.ServiceRequestEnable);
}
void GetStatusByte(TCall& call) {
    call.Response = Nr1(call.Session.StatusByte(call.MessageAvailable));
}
// The rest of the message waits for the run of samples to end; other commands have ended.
void Wait(TCall& call) {
    // When Resume runs this command again the run is over, so Wait stays false and the message
    // goes on.
    call.Wait = call.Instrument.RunGoing();
}

// ---- SYSTem

void NextError(TCall& call) {
    call.Response = call.Session.PopError();
}
void ErrorCount(TCall& call) {
    call.Response = Nr1(static_cast<long long>(call.Session.Errors.size()));
}
void Version(TCall& call) {
    call.Response = "1999.0";
}

// The port served is scanned as it is held; the other is opened for the scan alone and given
// back after. A port that cannot be scanned is left out of the list and said so in the queue.
void Catalog(TCall& call) {
    std::string list;
    for (const platform::Lpt lpt : platform::BothLpts) {
        TPortScan scan;
        if (lpt == call.Tester().Bus.Port())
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
                call.Tester().Bus.SetPortName(platform::NameOf(lpt));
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
    call.Response = platform::NameOf(platform::LptNamed(call.Tester().Bus.PortName()));
}
void SetAddress(TCall& call) {
    if (const auto value = Whole(call, 0, 0, 255, DefaultModuleAddress))
        call.Tester().Address = static_cast<std::uint8_t>(*value);
}
void GetAddress(TCall& call) {
    if (call.Has(0)) {
        if (const auto limit = LimitAsked(call, 0, 255, DefaultModuleAddress))
            call.Response = Nr1(std::lround(*limit));
        return;
    }
    call.Response = Nr1(call.Tester().Address);
}

// ---- measurement

void Measure(TCall& call) {
    // The table lets this query through during another connection's run, because a plain
    // measurement changes no setting. With a range it does change one, so the conflict test that
    // Continue makes for disturbing commands is repeated here.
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
            // A missing module still gets an answer, 9.910000E+37, besides the error that
            // ModuleAnswers queued; the refusals above answer nothing.
            call.Response = Nr3(NotANumberValue);
            return;
        }
        // The range stays selected after the query, so later measurements use it too.
        call.Tester().SelectAdcRange(*range);
    }
    const TInputReading reading = call.Tester().Measure();
    // Brings the questionable voltage condition up to date. A change to overrange raises the event
    // in every open session, not just in this one.
    call.Instrument.Note(reading);
    ReportMissing(call, reading.IdByte == ModuleIdByte ? 0 : 1, 1);
    call.Response = Nr3(ReadingValue(reading));
}

void MeasureCount(TCall& call) {
    const TInputReading reading = call.Tester().Measure();
    call.Instrument.Note(reading);
    ReportMissing(call, reading.IdByte == ModuleIdByte ? 0 : 1, 1);
    // Answers count, 1 for positive, 1 for overrange, and the identification byte. The raw fields
    // are sent even when no module answered, so a client has to look at the last one, or at the
    // error queue, before it uses the count.
    call.Response = Nr1(reading.Count) + ',' + (reading.Positive ? "1" : "0") + ',' +
                    (reading.Overrange ? "1" : "0") + ',' + Nr1(reading.IdByte);
}

template <typename T> void AppendValue(std::string& bytes, T value, bool swapped) {
    std::array<char, sizeof(T)> raw{};
    std::memcpy(raw.data(), &value, sizeof(T));
    // NORMal is the most significant byte first; this PC is little-endian.
    static_assert(std::endian::native == std::endian::little);
    // For example, the float 1.0 is 3F 80 00 00 with the most significant byte first, but lies in
    // memory as 00 00 80 3F. It is reversed for NORMal and left alone for SWAPped.
    if (!swapped)
        std::reverse(raw.begin(), raw.end());
    bytes.append(raw.data(), raw.size());
}

// The readings in memory, in the format chosen: NR3 values, or a definite-length block.
std::string FormatReadings(const TScpiInstrument& instrument, std::size_t count) {
    // The count must not exceed the readings in memory: Fetch passes their number, and DataRemove
    // checks first. A count of 0 gives an empty text in ASCII and the empty block #10 in the
    // binary formats.
    std::string out;
    if (instrument.Format == TScpiFormat::Ascii) {
        // A value takes up to 13 characters with a two-digit exponent, as in -1.234567E+00, and
        // one more for the comma.
        out.reserve(count * 14);
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0)
                out += ',';
            out += Nr3(instrument.Readings[i]);
        }
        return out;
    }
    std::string bytes;
    const bool single = instrument.Format == TScpiFormat::Real32;
    bytes.reserve(count * (single ? 4 : 8));
    for (std::size_t i = 0; i < count; ++i) {
        // Narrowing keeps the two marker values apart: 9.9E37 and 9.91E37 both lie below the
        // largest float, about 3.4E38.
        if (single)
            AppendValue(bytes, static_cast<float>(instrument.Readings[i]), instrument.Swapped);
        else
            AppendValue(bytes, instrument.Readings[i], instrument.Swapped);
    }
    // The definite-length block: #, the number of length digits, the length, the bytes.
    const std::string length = std::to_string(bytes.size());
    // Three readings of 4 bytes make 12 bytes, so the block begins with #212: two length digits,
    // then 12. The reader has to go by this length, since the data may hold any byte, a line end
    // included.
    return '#' + std::to_string(length.size()) + length + bytes;
}

// A viewer's yielding run gives way to a run of anyone's, its own connection's too.
void Initiate(TCall& call) {
    if (call.Instrument.RunGoing()) {
        call.Error(ScpiError::InitIgnored, call.Instrument.RunText());
        return;
    }
    call.Instrument.AbortRun();
    call.Instrument.StartRun(call.Session);
}

// A run that gives way, of <count> readings <interval> seconds apart, given with it so that the
// viewer changes none of the settings a test program runs with. Where any run goes already, it
// starts nothing and says nothing: the viewer follows that run (two viewers that both found none
// going do not fight over it).
void InitiateYielding(TCall& call) {
    const auto count =
        Whole(call, 0, 1, TScpiInstrument::MaxSampleCount, TScpiInstrument::MaxSampleCount);
    if (!count)
        return;
    const auto interval = Numeric(call, 1, 0.0, TScpiInstrument::MaxSampleTimer, 0.0);
    if (!interval)
        return;
    if (!(*interval >= 0.0 && *interval <= TScpiInstrument::MaxSampleTimer)) {
        call.Error(ScpiError::DataOutOfRange, "0 to 3600 s");
        return;
    }
    if (call.Instrument.RunGoing() || call.Instrument.YieldingRunGoing())
        return;
    call.Instrument.StartYieldingRun(call.Session, *count, *interval);
}

void Abort(TCall& call) {
    // Not marked as disturbing either, so any connection may end a run, whoever started it.
    call.Instrument.AbortRun();
}

// Ends this connection's own yielding run and nothing else: a viewer that stops its trace never
// ends a run that another connection started meanwhile.
void AbortYielding(TCall& call) {
    if (call.Instrument.YieldingRunGoing() && call.Instrument.RunOwner() == &call.Session)
        call.Instrument.AbortRun();
}

// Only the connection whose run took the readings in memory takes them out of it.
bool MayTake(const TCall& call) {
    const TScpiInstrument& instrument = call.Instrument;
    if (!instrument.HasRun || instrument.ReadingsOwner == &call.Session)
        return true;
    call.Error(ScpiError::SettingsConflict,
               "the readings in memory are another connection's run's: only it takes them "
               "(FETCh? and DATA:FOLLow? read them)");
    return false;
}

// The readings of the run, once it is over: every one still in memory.
void Fetch(TCall& call) {
    TScpiInstrument& instrument = call.Instrument;
    if (instrument.RunGoing()) {
        call.Wait = true;
        return;
    }
    if (!instrument.HasRun) {
        call.Error(ScpiError::DataStale, "no readings: INITiate a run first");
        return;
    }
    // A list of no readings has no ASCII form: said in the error queue rather than left a query
    // without an answer or an error. (A binary block of none, #10, is a response of its own.)
    if (instrument.Readings.empty() && instrument.Format == TScpiFormat::Ascii) {
        call.Error(ScpiError::DataStale, "no readings in memory: the run took none, or "
                                         "DATA:REMove? took them");
        return;
    }
    ReportMissing(call, instrument.ReadingsMissing, static_cast<long>(instrument.Readings.size()));
    call.Response = FormatReadings(instrument, instrument.Readings.size());
}

// ABORt;INITiate;FETCh?: a run of SAMPle:COUNt readings, answered when it is over.
void Read(TCall& call) {
    // The handler is entered again by Resume when the run is over, and ReadStarted tells that pass
    // from the first. Without it the second pass would abort and start another run instead of
    // answering.
    if (!call.Session.ReadStarted) {
        call.Instrument.AbortRun();
        call.Instrument.StartRun(call.Session);
        call.Session.ReadStarted = true;
    }
    if (call.Instrument.RunGoing()) {
        call.Wait = true;
        return;
    }
    // Cleared before the answer is made, so the next READ? starts a run of its own whatever Fetch
    // reports.
    call.Session.ReadStarted = false;
    Fetch(call);
}

// DATA:REMove? with each reading's time: "<seconds>,<value>" pairs, oldest first, the seconds with
// six decimals from the run's start, as the server took them, so that a client can tell a late
// sample from one on schedule. Always ASCII: a client that wants times wants them exact.
void DataRemoveTimed(TCall& call) {
    TScpiInstrument& instrument = call.Instrument;
    const auto available = static_cast<long>(instrument.Readings.size());
    const auto count = Whole(call, 0, 1, TScpiInstrument::MaxSampleCount, 1);
    if (!count || !MayTake(call))
        return;
    if (!instrument.RunKeepsTimes) {
        call.Error(ScpiError::DataStale,
                   "the readings have no times: DATA:TIMes ON before INITiate");
        return;
    }
    if (*count > available) {
        call.Error(ScpiError::DataOutOfRange,
                   Nr1(available) + " readings in memory, not " + Nr1(*count));
        return;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(*count) * 28);
    for (long i = 0; i < *count; ++i) {
        const TScpiInstrument::TTimedReading& reading =
            instrument.TimedReadings[static_cast<std::size_t>(i)];
        if (i > 0)
            out += ',';
        out += FixedText(reading.Seconds, 6) + ',' + Nr3(reading.Value);
    }
    call.Response = out;
    instrument.Readings.erase(instrument.Readings.begin(), instrument.Readings.begin() + *count);
    instrument.TimedReadings.erase(instrument.TimedReadings.begin(),
                                   instrument.TimedReadings.begin() + *count);
}

// How many readings the last run (or the one under way) skipped because it fell behind.
void DataSkipped(TCall& call) {
    call.Response = Nr1(call.Instrument.ReadingsSkipped);
}

void DataPoints(TCall& call) {
    call.Response = Nr1(static_cast<long long>(call.Instrument.Readings.size()));
}

// The readings numbered after <after>, at most <count> of them and all of one run, read without
// taking anything: "<state>,<now>,<run>,<interval>,<first>,<count>" and then each reading as
// "<seconds>,<value>,<address>,<input>,<range>". The state is 0 when no run goes, 1 when this
// connection's goes, 2 when another's does; the times are on the server's clock, now too, so that
// a viewer lays every run on one time line. When nothing is newer than <after> (or <after> is
// beyond the newest, as after a restart of the server) the count is 0 and first the number the
// next reading will have; when the oldest kept is newer than <after> + 1, the viewer missed those
// in between and sees it by first.
void DataFollow(TCall& call) {
    constexpr double Largest = 9007199254740991.0; // 2^53 - 1: every whole number below is exact
    const auto after = Numeric(call, 0, 0.0, Largest, 0.0);
    if (!after)
        return;
    if (!(*after >= 0.0 && *after <= Largest) || std::floor(*after) != *after) {
        call.Error(ScpiError::DataOutOfRange, "a reading's number, 0 to 2^53 - 1");
        return;
    }
    long most = TScpiInstrument::MaxFollowed;
    if (call.Has(1)) {
        const auto asked =
            Whole(call, 1, 1, TScpiInstrument::MaxFollowed, TScpiInstrument::MaxFollowed);
        if (!asked)
            return;
        most = *asked;
    }
    const TScpiInstrument& instrument = call.Instrument;
    const long long next = instrument.FollowedNext;
    const long long first =
        std::max(instrument.FollowedOldest(), std::min(static_cast<long long>(*after) + 1, next));
    const bool any = first < next;
    const std::uint32_t run = any ? instrument.FollowedReading(first).Run : instrument.RunNumber;
    const double interval =
        any ? instrument.FollowedReading(first).Interval : instrument.RunInterval;
    std::string readings;
    long count = 0;
    for (long long number = first; number < next && count < most; ++number, ++count) {
        const TScpiInstrument::TFollowedReading& reading = instrument.FollowedReading(number);
        if (reading.Run != run)
            break;
        readings += ',' + FixedText(reading.Seconds, 6) + ',' + Nr3(reading.Value) + ',' +
                    Nr1(reading.Address) + ',' + (reading.Input == InputB ? "B" : "A") + ',' +
                    RangeVoltsText[reading.Range & 3];
    }
    const TScpiSession* owner = instrument.RunOwner();
    const char* state = owner == nullptr ? "0" : owner == &call.Session ? "1" : "2";
    call.Response = std::string(state) + ',' + FixedText(instrument.Environment.Clock(), 6) + ',' +
                    Nr1(run) + ',' + Nr3(interval) + ',' + Nr1(first) + ',' + Nr1(count) + readings;
}

// The oldest n readings in memory, taken out of it; a run going on adds more behind them.
void DataRemove(TCall& call) {
    TScpiInstrument& instrument = call.Instrument;
    const auto available = static_cast<long>(instrument.Readings.size());
    const auto count = Whole(call, 0, 1, TScpiInstrument::MaxSampleCount, 1);
    if (!count || !MayTake(call))
        return;
    if (*count > available) {
        call.Error(ScpiError::DataOutOfRange,
                   Nr1(available) + " readings in memory, not " + Nr1(*count));
        return;
    }
    call.Response = FormatReadings(instrument, static_cast<std::size_t>(*count));
    instrument.Readings.erase(instrument.Readings.begin(), instrument.Readings.begin() + *count);
    if (instrument.RunKeepsTimes)
        instrument.TimedReadings.erase(instrument.TimedReadings.begin(),
                                       instrument.TimedReadings.begin() + *count);
}

void SetInputRange(TCall& call) {
    const auto range = RangeParameter(call, 0);
    if (range && ModuleAnswers(call))
        call.Tester().SelectAdcRange(*range);
}

// A range query: the range in use, or with MIN, MAX or DEF the range that names.
template <TRange (TTester::*RangeOf)() const> void GetRange(TCall& call) {
    if (call.Has(0)) {
        if (const auto limit = LimitAsked(call, RangeVolts[Range400mV], RangeVolts[Range10V],
                                          RangeVolts[Range10V]))
            call.Response = Nr3(*limit);
        return;
    }
    // The tester's getter is the template argument, chosen in the command table, so one body
    // serves both the input and the output range.
    call.Response = Nr3(RangeVolts[(call.Tester().*RangeOf)()]);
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
    call.Response = call.Tester().Input() == InputB ? "B" : "A";
}

// ---- source

void SetLevel(TCall& call) {
    TTester& tester = call.Tester();
    // Volts fall as the count rises: count 0 gives the highest output and CountMax the lowest, so
    // MAX comes from count 0 and MIN from CountMax.
    const double most = OutputVoltsOf(0, tester);
    const double least = OutputVoltsOf(CountMax, tester);
    const auto volts = Numeric(call, 0, least, most, 0.0);
    if (!volts)
        return;
    // This is the range check for the volts, since Numeric passes any number: no count means that
    // the voltage lies outside what the present scale can give.
    const auto count = NearestOutputCount(*volts, tester.DacScale);
    if (!count) {
        call.Error(ScpiError::DataOutOfRange, Nr3(least) + " V to " + Nr3(most) + " V at the " +
                                                  Nr3(RangeVolts[tester.OutputRange()]) +
                                                  " V range");
        return;
    }
    if (ModuleAnswers(call))
        tester.SetOutputCount(*count);
}
void GetLevel(TCall& call) {
    const TTester& tester = call.Tester();
    if (call.Has(0)) {
        if (const auto limit =
                LimitAsked(call, OutputVoltsOf(CountMax, tester), OutputVoltsOf(0, tester), 0.0))
            call.Response = Nr3(*limit);
        return;
    }
    // Worked back from the count in use, so the answer is the step the output was set to and may
    // differ a little from the volts asked for.
    call.Response = Nr3(OutputVoltsOf(tester.OutputCount(), tester));
}

void SetOutputRange(TCall& call) {
    const auto range = RangeParameter(call, 0);
    if (range && ModuleAnswers(call))
        call.Tester().SelectDacRange(*range);
}

void SetCount(TCall& call) {
    // Whole holds the value to 0 to CountMax, so the cast to 16 bits below loses nothing.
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

// ---- STATus

// An event register's query reads it and clears it.
template <std::uint16_t TScpiSession::*Event> void GetStatusEvent(TCall& call) {
    // The event registers belong to the session, so clearing one here leaves the other
    // connections' events alone.
    call.Response = Nr1(call.Session.*Event);
    call.Session.*Event = 0;
}
// Conditions belong to the instrument and are the same for all connections; reading one clears
// nothing.
template <std::uint16_t TScpiInstrument::*Condition> void GetStatusCondition(TCall& call) {
    call.Response = Nr1(call.Instrument.*Condition);
}
template <std::uint16_t TScpiSession::*Enable> void SetStatusEnable(TCall& call) {
    if (const auto value = Whole(call, 0, 0, StatusRegisterMax, 0))
        call.Session.*Enable = static_cast<std::uint16_t>(*value);
}
template <std::uint16_t TScpiSession::*Enable> void GetStatusEnable(TCall& call) {
    call.Response = Nr1(call.Session.*Enable);
}
// SCPI's preset: the enable registers of OPERation and QUEStionable to 0; the events and the
// 488.2 registers stay as they are.
void PresetStatus(TCall& call) {
    call.Session.OperationEnable = 0;
    call.Session.QuestionableEnable = 0;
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
    // REAL without a length means 32 bits.
    double bits = 32.0;
    if (call.Has(1)) {
        const auto value = Numeric(call, 1, 32.0, 64.0, 32.0);
        if (!value)
            return;
        bits = *value;
    }
    // Numeric lets any number through, so 16 or 33 gets this far. Comparing doubles exactly works
    // here because 32 and 64 have exact values. The format is assigned only after this test, so a
    // refused command leaves the old one in use.
    if (bits != 32.0 && bits != 64.0) {
        call.Error(ScpiError::IllegalParameterValue, "REAL,32 or REAL,64");
        return;
    }
    instrument.Format = bits == 32.0 ? TScpiFormat::Real32 : TScpiFormat::Real64;
}
void GetFormat(TCall& call) {
    switch (call.Instrument.Format) {
    case TScpiFormat::Ascii:
        // A length sent with ASCii is not kept, so 0 is answered in its place.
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
// The order matters to the REAL formats only; ASCII answers do not look at it.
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

// The command tree. A header matches the first entry whose pattern it fits with the same query
// mark; the manual (docs/scpi.md) documents every entry.
const std::array<TCommand, 63> Commands = {{
    {"*IDN?", 0, 0, Identify},
    {"*RST", 0, 0, ResetCommand, TRunUse::TakesBus},
    {"*TST?", 0, 0, SelfTest, TRunUse::TakesBus},
    {"*CLS", 0, 0, ClearStatus},
    {"*ESE", 1, 1, SetEventEnable},
    {"*ESE?", 0, 0, GetEventEnable},
    {"*ESR?", 0, 0, GetEventStatus},
    {"*OPC", 0, 0, OperationCompleteCommand},
    {"*OPC?", 0, 0, OperationCompleteQuery},
    {"*SRE", 1, 1, SetServiceEnable},
    {"*SRE?", 0, 0, GetServiceEnable},
    {"*STB?", 0, 0, GetStatusByte},
    {"*WAI", 0, 0, Wait},
    {"SYSTem:ERRor[:NEXT]?", 0, 0, NextError},
    {"SYSTem:ERRor:COUNt?", 0, 0, ErrorCount},
    {"SYSTem:VERSion?", 0, 0, Version},
    {"SYSTem:MODule:CATalog?", 0, 0, Catalog, TRunUse::TakesBus},
    {"SYSTem:MODule:PORT", 1, 1, SetPort, TRunUse::TakesBus},
    {"SYSTem:MODule:PORT?", 0, 0, GetPort},
    {"SYSTem:MODule:ADDRess", 1, 1, SetAddress, TRunUse::Disturbs},
    {"SYSTem:MODule:ADDRess?", 0, 1, GetAddress},
    {"MEASure:COUNt?", 0, 0, MeasureCount},
    {"MEASure[:VOLTage][:DC]?", 0, 1, Measure},
    {"READ?", 0, 0, Read, TRunUse::TakesBus},
    {"[SENSe:]VOLTage[:DC]:RANGe[:UPPer]", 1, 1, SetInputRange, TRunUse::Disturbs},
    {"[SENSe:]VOLTage[:DC]:RANGe[:UPPer]?", 0, 1, GetRange<&TTester::InputRange>},
    {"INPut[:SELect]", 1, 1, SetInput, TRunUse::Disturbs},
    {"INPut[:SELect]?", 0, 0, GetInput},
    {"SOURce:VOLTage:RANGe", 1, 1, SetOutputRange, TRunUse::Disturbs},
    {"SOURce:VOLTage:RANGe?", 0, 1, GetRange<&TTester::OutputRange>},
    {"SOURce:VOLTage[:LEVel][:IMMediate][:AMPLitude]", 1, 1, SetLevel, TRunUse::Disturbs},
    {"SOURce:VOLTage[:LEVel][:IMMediate][:AMPLitude]?", 0, 1, GetLevel},
    {"SOURce:COUNt", 1, 1, SetCount, TRunUse::Disturbs},
    {"SOURce:COUNt?", 0, 1, GetCount},
    {"SAMPle:COUNt", 1, 1, SetSampleCount, TRunUse::Disturbs},
    {"SAMPle:COUNt?", 0, 1, GetSampleCount},
    {"SAMPle:TIMer", 1, 1, SetSampleTimer, TRunUse::Disturbs},
    {"SAMPle:TIMer?", 0, 1, GetSampleTimer},

    {"FORMat[:DATA]", 1, 2, SetFormat, TRunUse::Disturbs},
    {"FORMat[:DATA]?", 0, 0, GetFormat},
    {"FORMat:BORDer", 1, 1, SetByteOrder, TRunUse::Disturbs},
    {"FORMat:BORDer?", 0, 0, GetByteOrder},
    {"STATus:OPERation[:EVENt]?", 0, 0, GetStatusEvent<&TScpiSession::OperationEvent>},
    {"STATus:OPERation:CONDition?", 0, 0, GetStatusCondition<&TScpiInstrument::OperationCondition>},
    {"STATus:OPERation:ENABle", 1, 1, SetStatusEnable<&TScpiSession::OperationEnable>},
    {"STATus:OPERation:ENABle?", 0, 0, GetStatusEnable<&TScpiSession::OperationEnable>},
    {"STATus:QUEStionable[:EVENt]?", 0, 0, GetStatusEvent<&TScpiSession::QuestionableEvent>},
    {"STATus:QUEStionable:CONDition?", 0, 0,
     GetStatusCondition<&TScpiInstrument::QuestionableCondition>},
    {"STATus:QUEStionable:ENABle", 1, 1, SetStatusEnable<&TScpiSession::QuestionableEnable>},
    {"STATus:QUEStionable:ENABle?", 0, 0, GetStatusEnable<&TScpiSession::QuestionableEnable>},
    {"STATus:PRESet", 0, 0, PresetStatus},
    {"INITiate[:IMMediate]", 0, 0, Initiate},
    {"INITiate:YIELd", 2, 2, InitiateYielding},
    {"ABORt", 0, 0, Abort},
    {"ABORt:YIELd", 0, 0, AbortYielding},
    {"FETCh[:VOLTage][:DC]?", 0, 0, Fetch},
    {"DATA:POINts?", 0, 0, DataPoints},
    {"DATA:REMove?", 1, 1, DataRemove},
    {"DATA:REMove:TIMed?", 1, 1, DataRemoveTimed},
    {"DATA:FOLLow?", 1, 2, DataFollow},
    {"DATA:SKIPped?", 0, 0, DataSkipped},
    {"DATA:TIMes", 1, 1, SetSampleTimes},
    {"DATA:TIMes?", 0, 0, GetSampleTimes},
}};

// A command with its pattern already parsed, so that looking up a header does not parse the table
// again. The pointer leads into Commands, which lives as long as the program.
struct TTableEntry {
    TScpiPattern Pattern;
    const TCommand* Command;
};

const std::vector<TTableEntry>& Table() {
    static const std::vector<TTableEntry> table = [] {
        std::vector<TTableEntry> entries;
        entries.reserve(Commands.size());
        // The loop variable has to be a reference: the entry keeps its address, which must be that
        // of the array element and not of a copy.
        for (const TCommand& command : Commands)
            entries.push_back({ParseScpiPattern(command.Pattern), &command});
        return entries;
    }();
    return table;
}

// Compares the resolved nodes rather than the unit's own, so that RANGe? after
// SOURce:VOLTage:RANGe 4 is found as SOURce:VOLTage:RANGe?. The caller turns null into an
// undefined header error.
const TCommand* Find(const TScpiUnit& unit, const std::vector<std::string>& nodes) {
    for (const TTableEntry& entry : Table())
        if (entry.Pattern.Common == unit.Common && entry.Pattern.Query == unit.Query &&
            MatchesScpiPattern(entry.Pattern, nodes))
            return entry.Command;
    return nullptr;
}

// Rebuilds the header from the unit's own nodes, without the path, so that an error shows what the
// client sent.
std::string HeaderText(const TScpiUnit& unit) {
    std::string text = unit.Common ? "*" : (unit.Absolute ? ":" : "");
    for (std::size_t i = 0; i < unit.Nodes.size(); ++i)
        text += (i > 0 ? ":" : "") + unit.Nodes[i];
    return text + (unit.Query ? "?" : "");
}

} // namespace

TScpiSession::TScpiSession(TScpiInstrument& instrument) : Instrument(instrument) {
    // Registers the session so that SetOperation, SetQuestionable and EndRun reach it. The list
    // holds a plain pointer, so the session has to stay at its address, and the instrument has to
    // outlive it because the destructor uses it.
    Instrument.Sessions.push_back(this);
}

// A run ends with the connection that started it; its readings stay, for no one to take.
TScpiSession::~TScpiSession() {
    if (Instrument.RunOwner() == this)
        Instrument.AbortRun();
    if (Instrument.ReadingsOwner == this)
        Instrument.ReadingsOwner = nullptr;
    std::erase(Instrument.Sessions, this);
}

void TScpiInstrument::SetOperation(std::uint16_t bits, bool on) {
    // Only bits going from 0 to 1 become events: with the condition at 0x10, switching on 0x30
    // gives 0x20. This has to be worked out before the condition is overwritten below.
    const auto rising = static_cast<std::uint16_t>(on ? bits & ~OperationCondition : 0);
    OperationCondition =
        static_cast<std::uint16_t>(on ? OperationCondition | bits : OperationCondition & ~bits);
    // Each session gets its own event, so one connection reading and clearing it does not hide it
    // from the others.
    for (TScpiSession* session : Sessions)
        session->OperationEvent |= rising;
}

// Follows the same rule as SetOperation: several overrange readings in a row raise a single event,
// until a reading that is not over range has switched the condition off.
void TScpiInstrument::SetQuestionable(std::uint16_t bits, bool on) {
    const auto rising = static_cast<std::uint16_t>(on ? bits & ~QuestionableCondition : 0);
    QuestionableCondition = static_cast<std::uint16_t>(on ? QuestionableCondition | bits
                                                          : QuestionableCondition & ~bits);
    for (TScpiSession* session : Sessions)
        session->QuestionableEvent |= rising;
}

void TScpiInstrument::StartRun(TScpiSession& owner) {
    Readings.clear();
    TimedReadings.clear();
    RunKeepsTimes = owner.KeepTimes;
    ReadingsMissing = 0;
    ReadingsSkipped = 0;
    HasRun = true;
    ReadingsOwner = &owner;
    Yielding = false;
    SetOperation(ScpiStatus::Measuring, true);
    Begin(owner, SampleCount, SampleTimer);
}

void TScpiInstrument::StartYieldingRun(TScpiSession& owner, long samples, double interval) {
    Yielding = true;
    Begin(owner, samples, interval);
}

void TScpiInstrument::Begin(TScpiSession& owner, long samples, double interval) {
    Owner = &owner;
    ++RunNumber;
    RunInterval = interval;
    Run = std::make_unique<TAcquisition>(Tester,
                                         TAcquisitionPlan{samples, std::nullopt, interval, {}, {}});
    RunStarted = Environment.Clock();
    Run->Start(RunStarted);
}

std::optional<double> TScpiInstrument::NextDue() const {
    // Empty when no run goes, so a caller can tell that there is nothing to step.
    return Run ? Run->NextDue() : std::nullopt;
}

void TScpiInstrument::Step(double now) {
    if (!Run)
        return;
    if (const std::optional<TSample> sample = Run->Step(now)) {
        const TInputReading& reading = sample->Reading;
        const double value = ReadingValue(reading);
        const double signedValue =
            reading.IdByte == ModuleIdByte && reading.Overrange && !reading.Positive ? -value
                                                                                     : value;
        // Where the reading was taken: the tester's state, as the sample left it.
        Followed[static_cast<std::size_t>((FollowedNext - 1) %
                                          static_cast<long long>(FollowedBound))] = {
            RunStarted + sample->Seconds,
            signedValue,
            static_cast<float>(RunInterval),
            RunNumber,
            Tester.Address,
            Tester.Input(),
            Tester.InputRange()};
        ++FollowedNext;
        // A yielding run leaves the readings in memory and the status to the runs of others.
        if (!Yielding) {
            Note(reading);
            Readings.push_back(value);
            if (RunKeepsTimes)
                TimedReadings.push_back({sample->Seconds, signedValue});
            ReadingsMissing = static_cast<long>(Run->Missing());
        }
    }
    // The count a test program asks for is of its own runs, not of a viewer's.
    if (!Yielding)
        ReadingsSkipped = Run->Skipped();
    if (Run->Done())
        EndRun();
}

// Does nothing without a run, so callers need not ask first. The readings taken so far stay in
// memory, and FETCh? can still give them.
void TScpiInstrument::AbortRun() {
    if (Run)
        EndRun();
}

void TScpiInstrument::EndRun() {
    Run.reset();
    Owner = nullptr;
    if (std::exchange(Yielding, false))
        return;
    SetOperation(ScpiStatus::Measuring, false);
    for (TScpiSession* session : Sessions)
        if (session->OperationCompletePending) {
            session->OperationCompletePending = false;
            session->EventStatus |= OperationComplete;
        }
}

std::string TScpiInstrument::RunText() const {
    if (!Run)
        return "no run of samples goes";
    return "a run of " + Nr1(Run->Plan().Samples) + " samples is in progress (ABORt ends it)";
}

void TScpiInstrument::Note(const TInputReading& reading) {
    // A reading without a module counts as not over range, so it switches the condition off.
    SetQuestionable(ScpiStatus::Voltage, reading.IdByte == ModuleIdByte && reading.Overrange);
}

TScpiInstrument::TScpiInstrument(TTester& tester, TScpiEnvironment environment)
    : Tester(tester), Environment(std::move(environment)), Followed(FollowedBound) {}

long long TScpiInstrument::FollowedOldest() const {
    return std::max(1LL, FollowedNext - static_cast<long long>(FollowedBound));
}

const TScpiInstrument::TFollowedReading& TScpiInstrument::FollowedReading(long long number) const {
    return Followed[static_cast<std::size_t>((number - 1) % static_cast<long long>(FollowedBound))];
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

// Only the sample and format settings go back: readings in memory, error queues and status
// registers stay. ResetCommand ends the run before calling this.
void TScpiInstrument::ResetSettings() {
    SampleCount = DefaultSampleCount;
    SampleTimer = 0.0;
    Format = TScpiFormat::Ascii;
    Swapped = false;
}

// The hundreds of the code choose the event bit: -1xx command, -2xx execution, -4xx query, and all
// others, -3xx and positive codes included, device. So -222 sets 0x10. The bit is set before the
// queue is looked at, and so is not lost when the queue is full.
void TScpiSession::PushError(int code, const std::string& detail) {
    if (code <= -100 && code > -200)
        EventStatus |= CommandErrorBit;
    else if (code <= -200 && code > -300)
        EventStatus |= ExecutionErrorBit;
    else if (code <= -400 && code > -500)
        EventStatus |= QueryErrorBit;
    else
        EventStatus |= DeviceErrorBit;
    // A full queue keeps its older entries and gives up the newest place to the overflow error, so
    // the client learns that something was lost and the queue does not grow past its limit.
    if (Errors.size() >= ErrorQueueSize) {
        Errors.back() = {ScpiError::QueueOverflow, {}};
        return;
    }
    Errors.emplace_back(code, detail);
}

std::string TScpiSession::PopError() {
    // An empty queue still answers, with code 0, so a client can read errors until it sees 0.
    if (Errors.empty())
        return "0,\"No error\"";
    // The binding holds a copy, because pop_front destroys the entry on the next line.
    auto [code, detail] = Errors.front();
    Errors.pop_front();
    std::string text = ScpiErrorText(code);
    if (!detail.empty())
        text += ';' + detail;
    // Within the 255 characters SCPI allows, quotes doubled.
    if (text.size() > 240)
        text.resize(240);
    std::string quoted;
    // Details can carry text from the client's own message. Bytes outside printable ASCII become
    // question marks, so that a line end in them cannot cut the answer in two.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte > 126)
            quoted += '?';
        else
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return Nr1(code) + ",\"" + quoted + '"';
}

// Worked out anew at each request and clears nothing. A register shows here only through its
// enable mask: a command error, 0x20 in the event register, stays out of the byte until *ESE has
// set that bit.
std::uint8_t TScpiSession::StatusByte(bool messageAvailable) const {
    std::uint8_t status = 0;
    if (!Errors.empty())
        status |= ErrorQueueBit;
    if (messageAvailable)
        status |= MessageBit;
    if ((EventStatus & EventStatusEnable) != 0)
        status |= EventSummaryBit;
    if ((QuestionableEvent & QuestionableEnable) != 0)
        status |= QuestionableBit;
    if ((OperationEvent & OperationEnable) != 0)
        status |= OperationBit;
    // Has to come last, because it sums up the bits set above. With an error queued the byte is
    // 0x04, and a service enable of 4 makes it 0x44.
    if ((status & ServiceRequestEnable) != 0)
        status |= ServiceBit;
    return status;
}

// Starts a new message and drops what was left of an earlier one, even one that was waiting. The
// position, path and answers are members rather than locals so that Continue can stop in the
// middle of a message and go on later.
std::string TScpiSession::Run(std::string_view message, bool outputPending) {
    Message = ParseScpiMessage(message);
    Next = 0;
    Path.clear();
    Response.clear();
    Answered = false;
    OutputPending = outputPending;
    IsWaiting = false;
    return Continue();
}

std::string TScpiSession::Resume() {
    // May be called at any time. A run that another connection has started meanwhile keeps the
    // message waiting too, since the test is for a run and not for whose it is.
    if (!IsWaiting || Instrument.RunGoing())
        return {};
    IsWaiting = false;
    return Continue();
}

std::string TScpiSession::Continue() {
    const auto finish = [this] { return Answered ? Response + '\n' : std::string(); };
    for (; Next < Message.Units.size(); ++Next) {
        const TScpiUnit& unit = Message.Units[Next];
        const std::vector<std::string> nodes = ResolveScpiNodes(unit, Path);
        const TCommand* command = Find(unit, nodes);
        // A command error ends the message: what follows it is not run.
        if (command == nullptr) {
            PushError(ScpiError::UndefinedHeader, HeaderText(unit));
            return finish();
        }
        if (unit.Parameters.size() > command->MaxParameters) {
            PushError(ScpiError::ParameterNotAllowed, HeaderText(unit));
            return finish();
        }
        if (unit.Parameters.size() < command->MinParameters) {
            PushError(ScpiError::MissingParameter, HeaderText(unit));
            return finish();
        }
        // Another connection's run of samples keeps its settings and its bus; the owner may
        // change them, as a step response needs.
        if (command->Run != TRunUse::Any && Instrument.RunGoing() &&
            Instrument.RunOwner() != this) {
            PushError(ScpiError::SettingsConflict, Instrument.RunText());
            if (!unit.Common)
                Path = ScpiPathAfter(nodes);
            continue;
        }
        // A viewer's yielding run gives way to whoever takes the bus, and lets settings apply.
        if (command->Run == TRunUse::TakesBus && Instrument.YieldingRunGoing())
            Instrument.AbortRun();
        std::string out;
        bool wait = false;
        TCall call{*this, Instrument, unit, out, OutputPending || Answered, wait};
        command->Handler(call);
        if (wait) {
            IsWaiting = true;
            return {};
        }
        if (!unit.Common)
            Path = ScpiPathAfter(nodes);
        // A query that failed on its parameters answers nothing, as 488.2 has it.
        if (unit.Query && !out.empty()) {
            if (Answered)
                Response += ';';
            Response += out;
            Answered = true;
        }
    }
    if (Message.Error != ScpiError::None)
        PushError(Message.Error, Message.ErrorDetail);
    return finish();
}

// Gives the patterns in table order to callers outside this source, which cannot see the table
// itself.
std::vector<std::string> ScpiCommandPatterns() {
    std::vector<std::string> patterns;
    patterns.reserve(Commands.size());
    for (const TCommand& command : Commands)
        patterns.emplace_back(command.Pattern);
    return patterns;
}
