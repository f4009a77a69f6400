// The device's runs of samples: the run engine the server steps between messages, the readings it
// keeps and follows, and the commands that start, end and read them.
#include "ScpiCore.h"
#include "ScpiDevice.h"
#include "ScpiValues.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

using Scpi::Nr1;
using Scpi::OperationComplete;
using Scpi::ReadingValue;

// The wire writes the module's ranges and inputs by their numbers, in the module's own words.
static_assert(ScpiWire::RangeTexts.size() == std::size(RangeVoltsText));
static_assert(ScpiWire::RangeTexts[Range10V] == std::string_view(RangeVoltsText[Range10V]) &&
              ScpiWire::RangeTexts[Range4V] == std::string_view(RangeVoltsText[Range4V]) &&
              ScpiWire::RangeTexts[Range1V] == std::string_view(RangeVoltsText[Range1V]) &&
              ScpiWire::RangeTexts[Range400mV] == std::string_view(RangeVoltsText[Range400mV]));
static_assert(ScpiWire::RangeVolts[Range10V] == RangeVolts[Range10V] &&
              ScpiWire::RangeVolts[Range4V] == RangeVolts[Range4V] &&
              ScpiWire::RangeVolts[Range1V] == RangeVolts[Range1V] &&
              ScpiWire::RangeVolts[Range400mV] == RangeVolts[Range400mV]);

namespace Scpi {

namespace {

// The channel of the i-th reading in memory: its tag, or the one channel of an untagged run.
long ChannelOf(const TScpiInstrument& instrument, std::size_t i) {
    return instrument.RunTagged ? instrument.Tags[i].Channel : instrument.RunChannel;
}

// The readings in memory, in the format chosen: NR3 values, or a definite-length block. A
// connection that asked for them (FORMat:READing) gets each reading's channel and time after its
// value: in ASCII the channel's number and the seconds with six decimals, in a block both as
// REAL,64 whatever width the values have, so that a channel number and a time are exact.
std::string FormatReadings(const TScpiInstrument& instrument, const TScpiSession& session,
                           std::size_t count) {
    const bool channel = session.ReadChannel;
    const bool time = session.ReadTime;
    std::string out;
    if (instrument.Format == TScpiFormat::Ascii) {
        out.reserve(count * (14U + (channel ? 6U : 0U) + (time ? 14U : 0U)));
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0)
                out += ',';
            out += Nr3(instrument.Readings[i]);
            if (channel)
                out += ',' + Nr1(ChannelOf(instrument, i));
            if (time)
                out += ',' + FixedText(instrument.Tags[i].Seconds, 6);
        }
        return out;
    }
    std::string bytes;
    const bool single = instrument.Format == TScpiFormat::Real32;
    bytes.reserve(count * ((single ? 4U : 8U) + (channel ? 8U : 0U) + (time ? 8U : 0U)));
    for (std::size_t i = 0; i < count; ++i) {
        if (single)
            AppendValue(bytes, static_cast<float>(instrument.Readings[i]), instrument.Swapped);
        else
            AppendValue(bytes, instrument.Readings[i], instrument.Swapped);
        if (channel)
            AppendValue(bytes, static_cast<double>(ChannelOf(instrument, i)), instrument.Swapped);
        if (time)
            AppendValue(bytes, instrument.Tags[i].Seconds, instrument.Swapped);
    }
    // The definite-length block: #, the number of length digits, the length, the bytes.
    const std::string length = std::to_string(bytes.size());
    return '#' + std::to_string(length.size()) + length + bytes;
}

// A connection that asks for the readings' times gets them only from a run that kept them.
bool TimesKept(const TCall& call) {
    if (!call.Session.ReadTime || call.Instrument.RunTagged)
        return true;
    call.Error(ScpiError::DataStale,
               "the readings have no times: FORMat:READing:TIME ON before INITiate");
    return false;
}

// A run of scans holds its readings in memory as a run of samples does: as many at most.
bool ScansFit(const TCall& call) {
    const TScpiInstrument& instrument = call.Instrument;
    const auto readings =
        static_cast<long long>(instrument.ScanList.size()) * instrument.TriggerCount;
    if (readings <= TScpiInstrument::MaxSampleCount)
        return true;
    call.Error(ScpiError::SettingsConflict,
               Nr1(instrument.TriggerCount) + " scans of " +
                   Nr1(static_cast<long long>(instrument.ScanList.size())) + " channels are " +
                   Nr1(readings) + " readings, more than the 100000 of a run");
    return false;
}

} // namespace

// A viewer's yielding run gives way to a run of anyone's, its own connection's too.
void Initiate(TCall& call) {
    if (call.Instrument.RunGoing()) {
        call.Error(ScpiError::InitIgnored, call.Instrument.RunText());
        return;
    }
    if (!ScansFit(call))
        return;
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
    // With a list, the viewer's own channels, scanned without the server's scan list: that is a
    // setting the test programs use, and a viewer sends none.
    std::vector<TScpiChannel> channels;
    if (call.Has(2)) {
        auto list = ChannelListParameter(call, 2, TListTakes::Inputs);
        if (!list)
            return;
        channels = std::move(*list);
    }
    if (call.Instrument.RunGoing() || call.Instrument.YieldingRunGoing())
        return;
    call.Instrument.StartYieldingRun(call.Session, *count, *interval, channels);
}

void Abort(TCall& call) {
    call.Instrument.AbortRun();
}

// *TRG: the next scan of a run that waits for its trigger, from any connection.
void TriggerCommand(TCall& call) {
    if (!call.Instrument.Trigger())
        call.Error(ScpiError::TriggerIgnored, "no run of scans waits for a trigger "
                                              "(TRIGger:SOURce BUS, then INITiate)");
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
    if (!TimesKept(call))
        return;
    ReportMissing(call, instrument.ReadingsMissing, static_cast<long>(instrument.Readings.size()),
                  instrument.MissingCheck);
    call.Response = FormatReadings(instrument, call.Session, instrument.Readings.size());
}

// ABORt;INITiate;FETCh?: a run of SAMPle:COUNt readings, answered when it is over.
void Read(TCall& call) {
    if (!call.Session.ReadStarted) {
        if (!ScansFit(call))
            return;
        call.Instrument.AbortRun();
        call.Instrument.StartRun(call.Session);
        call.Session.ReadStarted = true;
    }
    if (call.Instrument.RunGoing()) {
        call.Wait = true;
        return;
    }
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
    if (instrument.RunTagged)
        instrument.Tags.erase(instrument.Tags.begin(), instrument.Tags.begin() + *count);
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
    // Every whole number below it is exact, and the client takes none beyond it.
    constexpr double Largest = ScpiWire::LargestNumber;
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
        readings += ScpiWire::FormatFollowReading(
            {reading.Seconds, reading.Value, reading.Address, reading.Input, reading.Range});
    }
    const TScpiSession* owner = instrument.RunOwner();
    const int state = owner == nullptr ? 0 : owner == &call.Session ? 1 : 2;
    call.Response = ScpiWire::FormatFollowHeader(
                        {state, instrument.Environment.Clock(), run, interval, first, count}) +
                    readings;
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
    if (!TimesKept(call))
        return;
    call.Response = FormatReadings(instrument, call.Session, static_cast<std::size_t>(*count));
    instrument.Readings.erase(instrument.Readings.begin(), instrument.Readings.begin() + *count);
    if (instrument.RunTagged)
        instrument.Tags.erase(instrument.Tags.begin(), instrument.Tags.begin() + *count);
    if (instrument.RunKeepsTimes)
        instrument.TimedReadings.erase(instrument.TimedReadings.begin(),
                                       instrument.TimedReadings.begin() + *count);
}

} // namespace Scpi

void TScpiInstrument::StartRun(TScpiSession& owner) {
    Readings.clear();
    Tags.clear();
    TimedReadings.clear();
    RunKeepsTimes = owner.KeepTimes;
    ReadingsMissing = 0;
    ReadingsSkipped = 0;
    HasRun = true;
    ReadingsOwner = &owner;
    Yielding = false;
    SetOperation(ScpiStatus::Measuring, true);
    if (ScanList.empty()) {
        RunScans.clear();
        // A run of one channel keeps its readings' tags only where its connection asked for
        // them, so that a plain run costs the memory it always did; its channel is one for all.
        RunTagged = owner.ReadChannel || owner.ReadTime;
        RunChannel = ScpiWire::InputChannel(Tester.ModuleAddress(), Tester.Input());
        Begin(owner, SampleCount, SampleTimer);
        return;
    }
    // A scan's readings always carry their channel and time: they are what tells them apart.
    RunTagged = true;
    RunScans.clear();
    for (const TScpiChannel& channel : ScanList)
        RunScans.push_back(
            {channel.Address, *channel.Input, ChannelRange(channel.Address, *channel.Input)});
    if (!TriggerBus) {
        Begin(owner, TriggerCount, TriggerTimer);
        return;
    }
    // Each scan waits for its trigger: the run goes, with nothing due, until *TRG.
    Owner = &owner;
    ++RunNumber;
    RunInterval = 0.0;
    RunStarted = Environment.Clock();
    TriggersLeft = TriggerCount;
    SkippedBefore = 0;
}

void TScpiInstrument::StartYieldingRun(TScpiSession& owner, long samples, double interval,
                                       const std::vector<TScpiChannel>& channels) {
    Yielding = true;
    RunScans.clear();
    YieldingFrom = {Tester.Input(), Tester.InputRange()};
    for (const TScpiChannel& channel : channels)
        RunScans.push_back(
            {channel.Address, *channel.Input, ChannelRange(channel.Address, *channel.Input)});
    Begin(owner, samples, interval);
}

void TScpiInstrument::Begin(TScpiSession& owner, long samples, double interval) {
    Owner = &owner;
    ++RunNumber;
    if (!Yielding)
        ++RunsStarted;
    RunInterval = interval;
    TriggersLeft = 0;
    SkippedBefore = 0;
    RunStarted = Environment.Clock();
    StartAcquisition(samples, interval, RunStarted);
}

void TScpiInstrument::StartAcquisition(long long samples, double interval, double now) {
    TAcquisitionPlan plan{samples, std::nullopt, interval, {}, {}};
    plan.Channels = RunScans;
    Run = std::make_unique<TAcquisition>(Tester, std::move(plan), Environment.Clock);
    AcquisitionStarted = now;
    Run->Start(now);
}

bool TScpiInstrument::WaitsForTrigger() const {
    return Owner != nullptr && !Run && TriggersLeft > 0;
}

bool TScpiInstrument::Trigger() {
    if (!WaitsForTrigger())
        return false;
    --TriggersLeft;
    StartAcquisition(1, 0.0, Environment.Clock());
    return true;
}

std::optional<double> TScpiInstrument::NextDue() const {
    return Run ? Run->NextDue() : std::nullopt;
}

void TScpiInstrument::Step(double now) {
    if (!Run)
        return;
    const bool scans = !RunScans.empty();
    for (const TSample& sample : Run->TakeDue(now)) {
        const TInputReading& reading = sample.Reading;
        const double value = ReadingValue(reading);
        const double signedValue =
            reading.FromModule() && reading.Overrange && !reading.Positive ? -value : value;
        // Seconds from the run's start: a triggered scan's acquisition starts at its trigger.
        const double seconds = AcquisitionStarted - RunStarted + sample.Seconds;
        // Where the reading was taken: a scan's channel, or the tester's state as the sample
        // left it (its owner may switch the input during a run of one channel).
        const TChannel where =
            scans ? sample.Channel
                  : TChannel{Tester.ModuleAddress(), Tester.Input(), Tester.InputRange()};
        Followed[static_cast<std::size_t>((FollowedNext - 1) %
                                          static_cast<long long>(FollowedBound))] = {
            RunStarted + seconds,
            signedValue,
            static_cast<float>(RunInterval),
            RunNumber,
            where.Address,
            where.Input,
            where.Range};
        ++FollowedNext;
        // A yielding run leaves the readings in memory and the status to the runs of others.
        if (!Yielding) {
            Note(reading, where);
            Readings.push_back(value);
            if (RunTagged)
                Tags.push_back({seconds, ScpiWire::InputChannel(where.Address, where.Input)});
            if (RunKeepsTimes)
                TimedReadings.push_back({seconds, signedValue});
            // The sentence is made once per missing reading, not for every reading.
            if (!reading.FromModule()) {
                ++ReadingsMissing;
                MissingCheck = Tester.CheckOf(reading);
            }
        } else {
            Remember(reading, where);
        }
    }
    // The count a test program asks for is of its own runs, not of a viewer's.
    if (!Yielding)
        ReadingsSkipped = SkippedBefore + Run->Skipped();
    if (!Run->Done())
        return;
    if (TriggersLeft > 0) {
        // The next scan waits for its trigger.
        SkippedBefore += Run->Skipped();
        Run.reset();
        return;
    }
    EndRun();
}

void TScpiInstrument::AbortRun() {
    if (Run || WaitsForTrigger())
        EndRun();
}

void TScpiInstrument::EndRun() {
    Run.reset();
    Owner = nullptr;
    TriggersLeft = 0;
    if (std::exchange(Yielding, false)) {
        // A viewer's scan leaves the server's own input as it found it, so that the next command
        // of a test program reads what it chose, not the viewer's last channel.
        if (!RunScans.empty())
            Tester.SelectInputAndRange(YieldingFrom.first, YieldingFrom.second);
        return;
    }
    SetOperation(ScpiStatus::Measuring, false);
    for (TScpiSession* session : Sessions)
        if (session->OperationCompletePending) {
            session->OperationCompletePending = false;
            session->EventStatus |= OperationComplete;
        }
}

std::string TScpiInstrument::RunText() const {
    if (!RunGoing() && !YieldingRunGoing())
        return "no run of samples goes";
    if (WaitsForTrigger())
        return "a run of scans waits for *TRG (ABORt ends it)";
    if (!RunScans.empty())
        return "a run of " + Nr1(TriggersLeft + Run->Plan().Samples) + " scans of " +
               Nr1(static_cast<long long>(RunScans.size())) +
               " channels is in progress (ABORt ends it)";
    return "a run of " + Nr1(Run->Plan().Samples) + " samples is in progress (ABORt ends it)";
}

TScpiInstrument::TScpiInstrument(TTester& tester, TScpiEnvironment environment)
    : Tester(tester), Environment(std::move(environment)), Followed(FollowedBound) {}

long long TScpiInstrument::FollowedOldest() const {
    return std::max(1LL, FollowedNext - static_cast<long long>(FollowedBound));
}

const TScpiInstrument::TFollowedReading& TScpiInstrument::FollowedReading(long long number) const {
    return Followed[static_cast<std::size_t>((number - 1) % static_cast<long long>(FollowedBound))];
}
