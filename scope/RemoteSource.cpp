#include "RemoteSource.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using ScpiWire::Fields;
using ScpiWire::Number;
using ScpiWire::Whole;

// What a response may take, all of it.
constexpr double AnswerSeconds = 5.0;
// The server is asked for new samples this often while the trace runs.
constexpr double PollSeconds = 0.02;

// The wire numbers ranges and inputs as the module does.
std::optional<TRange> RangeField(std::string_view field) {
    const auto range = ScpiWire::RangeField(field);
    if (!range)
        return std::nullopt;
    return static_cast<TRange>(*range);
}

std::optional<TInput> InputField(std::string_view field) {
    const auto input = ScpiWire::InputField(field);
    if (!input)
        return std::nullopt;
    return static_cast<TInput>(*input);
}

} // namespace

TRemoteSource::TRemoteSource(std::string where, const TModuleSettings& settings, double interval,
                             long runSamples, std::ostream& log)
    : Where(std::move(where)), Log(log), Settings(settings), Interval(interval),
      RunSamples(std::clamp(runSamples, 1L, MaxRunSamples)) {
    const auto [host, port] = TScpiClient::Split(Where);
    Where = host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
    Where = PrintableServerText(Where);
    Client.SetCancel([this] { return Quitting(); });
    Update([&](TSourceStatus& status) {
        status.Where = "korvan12-scpi at " + Where;
        status.Remote = true;
        status.Input = settings.Input;
        status.Range = settings.InputRange;
        status.OutputRange = settings.OutputRange;
        status.Interval = interval;
    });
}

void TRemoteSource::ShowChannels(std::vector<TChannel> channels) {
    if (channels.size() < 2)
        return; // one channel is the one input the view follows anyway
    // The view's own run scans them; a run of anyone else's shows what it reads of them.
    RunChannels.clear();
    for (const TChannel& channel : channels)
        RunChannels.push_back(ScpiWire::InputChannel(channel.Address, channel.Input));
    Update([&](TSourceStatus& status) { status.Channels = std::move(channels); });
}

TRemoteSource::~TRemoteSource() {
    Shutdown();
}

void TRemoteSource::Tell(const std::string& line) {
    Log << "korvan12-scope: " << line << '\n' << std::flush;
}

void TRemoteSource::Lose(const std::string& why) {
    Client.Close();
    OwnRun = false;
    GapNext = true;
    Phase = TSourceStatus::TState::Unavailable;
    // A new reason is worth a quick look again; the same one waits longer each time.
    if (why != Told) {
        RetryDelay = FirstRetrySeconds;
        Tell(why);
        Told = why;
    }
    NextTry = Now() + RetryDelay;
    RetryDelay = std::min(RetryDelay * 2, LongestRetrySeconds);
    Flush();
    Update([&](TSourceStatus& status) {
        status.State = Phase;
        status.Problem = why;
        status.Device.clear();
    });
}

void TRemoteSource::Refuse(const std::string& query, const std::string& answer,
                           const std::string& why) {
    Lose("korvan12-scpi at " + Where + " answered " + query + " with " + why + ": '" +
         PrintableServerText(answer, 60) + "'");
}

// Connects and learns the module and its settings from the server; sends none of its own.
bool TRemoteSource::Reach() {
    if (const std::string why = Client.Connect(Where, AnswerSeconds); !why.empty()) {
        Lose(why);
        return false;
    }
    const std::string query = ScpiWire::SettingsQuery;
    const auto answer = Client.Query(query, AnswerSeconds);
    if (!answer) {
        Lose(Client.Problem());
        return false;
    }
    const std::vector<std::string_view> fields = Fields(*answer);
    const auto address = fields.size() == 5 ? Whole(fields[1], 0, 255) : std::nullopt;
    const auto input = fields.size() == 5 ? InputField(fields[2]) : std::nullopt;
    const auto range = fields.size() == 5 ? RangeField(fields[3]) : std::nullopt;
    const auto outputRange = fields.size() == 5 ? RangeField(fields[4]) : std::nullopt;
    if (!address || !input || !range || !outputRange ||
        (fields[0] != "LPT1" && fields[0] != "LPT2")) {
        Refuse(query, *answer, "no port, address, input and ranges");
        return false;
    }
    Module = std::string(fields[0]) + " address " + std::to_string(*address);
    Settings = {*input, *range, *outputRange};
    After = -1;
    LastRun = -1;
    OwnRun = false;
    GapNext = true;
    Phase = TSourceStatus::TState::Stopped;
    Settled = false;
    Update([&](TSourceStatus& status) {
        status.State = Phase;
        status.Where = Module + " from korvan12-scpi at " + Where;
        status.Problem.clear();
        status.Input = *input;
        status.Range = *range;
        status.OutputRange = *outputRange;
    });
    TakeOutput();
    // A stopped view asks nothing more: what it asked was answered as it should be.
    if (Client.Connected() && !WantRun)
        Settle();
    return Client.Connected();
}

// The server answers as it should: a trouble said before is over, and the next one is worth a
// quick try again. Not before: a server that is reached and then answers nonsense is the same
// trouble every time, said once and tried ever less often.
void TRemoteSource::Settle() {
    if (Settled)
        return;
    Settled = true;
    RetryDelay = FirstRetrySeconds;
    if (!Told.empty())
        Tell("reading " + Module + " from korvan12-scpi at " + Where);
    Told.clear();
}

// What the output is, as the server says. Another client may have changed it: the view shows it as
// it is.
void TRemoteSource::TakeOutput() {
    const auto answer = Client.Query(ScpiWire::OutputQuery, AnswerSeconds);
    if (!answer) {
        Lose(Client.Problem());
        return;
    }
    ShowOutput(*answer);
}

bool TRemoteSource::ShowOutput(const std::string& answer) {
    const std::vector<std::string_view> fields = Fields(answer);
    const auto count = fields.size() == 3 ? Whole(fields[0], 0, CountMax) : std::nullopt;
    const auto volts = fields.size() == 3 ? Number(fields[1]) : std::nullopt;
    const auto range = fields.size() == 3 ? RangeField(fields[2]) : std::nullopt;
    if (!count || !volts || !range || std::fabs(*volts) > RangeVolts[Range10V] * 1.01) {
        Refuse(ScpiWire::OutputQuery, answer, "no output count, voltage and range");
        return false;
    }
    const auto shown = Status();
    if (shown.OutputCount == *count && shown.OutputVolts == *volts && shown.OutputRange == *range)
        return true;
    Settings.OutputRange = *range;
    Update([&](TSourceStatus& status) {
        status.OutputCount = static_cast<std::uint16_t>(*count);
        status.OutputVolts = *volts;
        status.OutputRange = *range;
    });
    return true;
}

std::optional<bool> TRemoteSource::Follow() {
    const std::string query =
        ScpiWire::Chained(ScpiWire::FollowQuery(After, FollowedPiece), ScpiWire::OutputQuery);
    const double sent = Now();
    const auto both = Client.Query(query, AnswerSeconds);
    if (!both) {
        Lose(Client.Problem());
        return std::nullopt;
    }
    const double received = Now();
    // The readings' answer has no ';': the output's follows the first.
    const std::size_t split = std::min(both->find(';'), both->size());
    if (split == both->size()) {
        Refuse(ScpiWire::FollowName, *both, "no output after the readings");
        return std::nullopt;
    }
    if (!ShowOutput(both->substr(split + 1)))
        return std::nullopt;
    const std::optional<std::string> answer = both->substr(0, split);
    const std::vector<std::string_view> fields = Fields(*answer);
    const auto parsed = ScpiWire::ParseFollowHeader(fields, FollowedPiece);
    if (!parsed) {
        Refuse(ScpiWire::FollowName, *answer, "no state, time, run, interval, first and count");
        return std::nullopt;
    }
    const ScpiWire::TFollowHeader& header = *parsed;
    const long long state = header.State;
    const long long run = header.Run;
    const long long first = header.First;
    const long long count = header.Count;
    const double interval = header.Interval;
    if (fields.size() != ScpiWire::FollowHeaderFields +
                             ScpiWire::FollowReadingFields * static_cast<std::size_t>(count)) {
        Refuse(ScpiWire::FollowName, *answer,
               std::to_string(fields.size()) + " fields for " + std::to_string(count) +
                   " readings");
        return std::nullopt;
    }
    if (count > 0 && After >= 0 && first <= After) {
        Refuse(ScpiWire::FollowName, *answer,
               "readings numbered from " + std::to_string(first) + " after " +
                   std::to_string(After));
        return std::nullopt;
    }
    // The server's clock against the view's: once a link, from the middle of the first query.
    if (After < 0)
        Offset = (sent + received) / 2 - header.Now;
    // Readings no longer kept, or a server that counts anew: a gap before the next.
    if (After >= 0 && first != After + 1)
        GapNext = true;

    for (long long i = 0; i < count; ++i) {
        const auto reading = ScpiWire::ParseFollowReading(fields, static_cast<std::size_t>(i));
        if (!reading) {
            Refuse(ScpiWire::FollowName, *answer,
                   "reading " + std::to_string(first + i) +
                       " not a time, value, address, "
                       "input and range");
            return std::nullopt;
        }
        const double seconds = reading->Seconds;
        const double value = reading->Value;
        const long long address = reading->Address;
        const auto input = static_cast<TInput>(reading->Input);
        const auto range = static_cast<TRange>(reading->Range);
        if (After >= 0 && seconds < LastServer) {
            Refuse(ScpiWire::FollowName, *answer,
                   "reading " + std::to_string(first + i) + " taken before the one before it");
            return std::nullopt;
        }
        LastServer = seconds;
        After = first + i;
        if (std::fabs(value) >= ScpiWire::NotANumberValue * 0.9999) {
            if (Phase != TSourceStatus::TState::Lost) {
                Flush();
                Phase = TSourceStatus::TState::Lost;
                Update([&](TSourceStatus& status) {
                    status.State = Phase;
                    status.Problem =
                        "no module answers at " + Module + " (korvan12-scpi at " + Where + ")";
                });
            }
            GapNext = true;
            continue;
        }
        if (Phase == TSourceStatus::TState::Lost) {
            Phase = TSourceStatus::TState::Running;
            Update([&](TSourceStatus& status) {
                status.State = Phase;
                status.Problem.clear();
            });
        }
        TScopeSample sample;
        // Never before the sample before it: a new link may set the clocks apart anew.
        sample.Seconds = std::max(Offset + seconds, Previous < -1e299 ? 0.0 : Previous);
        sample.Address = static_cast<std::uint8_t>(address);
        sample.Input = input;
        sample.Range = range;
        const bool over = std::fabs(value) >= ScpiWire::OverflowValue * 0.9999;
        const double magnitude = std::fabs(value);
        sample.Reading.IdByte = ModuleIdByte;
        sample.Reading.Overrange = over;
        sample.Reading.Positive = !std::signbit(value);
        sample.Reading.Count =
            over ? CountMax
                 : static_cast<std::uint16_t>(
                       std::min<double>(CountMax, std::round(magnitude / InputCountVolts(range))));
        sample.Reading.Volts = value;
        sample.GapBefore = GapNext || run != LastRun ||
                           sample.Seconds - Previous > TLocalSource::GapAfter(interval);
        if (Previous < -1e299)
            sample.GapBefore = false;
        GapNext = false;
        LastRun = run;
        Previous = sample.Seconds;
        if (sample.GapBefore)
            Update([](TSourceStatus& status) { ++status.Gaps; });
        // What the server measures is what the view shows: another client's input or range too.
        if (input != Settings.Input || range != Settings.InputRange) {
            Settings.Input = input;
            Settings.InputRange = range;
            Update([&](TSourceStatus& status) {
                status.Input = input;
                status.Range = range;
            });
        }
        Put(sample);
    }
    Flush();
    // Readings taken as they should be: the link is sound (an empty answer proves little).
    if (count > 0)
        Settle();
    if (count == 0 && After < 0)
        After = first - 1;
    OwnRun = state == 1;
    // No run goes: the view's own, which gives way to any other client's.
    if (state == 0 && WantRun && count < FollowedPiece) {
        if (!Client.Send(ScpiWire::YieldingRunCommand(RunSamples, Interval, RunChannels))) {
            Lose(Client.Problem());
            return std::nullopt;
        }
    }
    return count == FollowedPiece;
}

void TRemoteSource::Apply(const TScopeCommand& command) {
    using TKind = TScopeCommand::TKind;
    const TModuleSettings before = Settings;
    std::string message;
    switch (command.Kind) {
    case TKind::Run:
        WantRun = true;
        GapNext = true;
        break;
    case TKind::Stop:
        WantRun = false;
        // Its own run only: a test program's that started meanwhile goes on.
        if (Client.Connected() && OwnRun)
            Client.Send(ScpiWire::AbortYielding);
        OwnRun = false;
        if (Phase == TSourceStatus::TState::Running || Phase == TSourceStatus::TState::Lost)
            Phase = TSourceStatus::TState::Stopped;
        break;
    case TKind::Input:
        Settings.Input = command.Input;
        message = ScpiWire::SetInputCommand(command.Input == InputB ? InputB : InputA);
        break;
    case TKind::Range:
        Settings.InputRange = command.Range;
        message = ScpiWire::SetRangeCommand(command.Range);
        break;
    case TKind::OutputRange:
        Settings.OutputRange = command.Range;
        message = ScpiWire::SetOutputRangeCommand(command.Range);
        break;
    case TKind::OutputCount:
        message = ScpiWire::SetOutputCountCommand(std::min<std::uint16_t>(command.Count, CountMax));
        break;
    case TKind::OutputVolts:
        message = ScpiWire::SetOutputVoltsCommand(command.Value);
        break;
    case TKind::Interval:
        Interval = std::clamp(command.Value, 0.0, 10.0);
        // The view's own run starts again at the new interval; another's is not the view's.
        if (OwnRun && Client.Connected())
            Client.Send(ScpiWire::AbortYielding);
        OwnRun = false;
        break;
    }
    std::string refusal;
    if (!message.empty() && Client.Connected()) {
        const auto error =
            Client.Query(ScpiWire::Chained(message, ScpiWire::ErrorQuery), AnswerSeconds);
        if (!error) {
            Lose(Client.Problem());
            return;
        }
        // Refused (another client's run keeps its settings): the view shows what is measured.
        if (!ScpiWire::IsNoError(*error)) {
            refusal = "korvan12-scpi: " + PrintableServerText(*error);
            Settings = before;
        }
        if (command.Kind == TKind::OutputCount || command.Kind == TKind::OutputVolts ||
            command.Kind == TKind::OutputRange)
            TakeOutput();
    }
    Update([&](TSourceStatus& status) {
        status.State = Phase;
        status.Input = Settings.Input;
        status.Range = Settings.InputRange;
        status.OutputRange = Settings.OutputRange;
        status.Interval = Interval;
        status.Refusal = refusal;
    });
}

void TRemoteSource::Body() {
    using TState = TSourceStatus::TState;
    WantRun = InitialRun;
    Reach();
    while (!Quitting()) {
        for (const TScopeCommand& command : TakeCommands())
            Apply(command);
        if (!Client.Connected()) {
            // A vanished server is tried again while the view wants to run.
            if (!WantRun || Now() < NextTry) {
                WaitUntil(WantRun ? NextTry : Now() + 1.0, !WantRun);
                continue;
            }
            if (!Reach())
                continue;
        }
        if (!WantRun) {
            WaitUntil(Now() + 1.0, true);
            continue;
        }
        if (Phase != TState::Running && Phase != TState::Lost) {
            Phase = TState::Running;
            Update([&](TSourceStatus& status) {
                status.State = Phase;
                status.Problem.clear();
            });
        }
        const double next = Now() + PollSeconds;
        const std::optional<bool> more = Follow();
        if (!more || *more)
            continue;
        WaitUntil(next, false);
    }
    if (Client.Connected() && OwnRun)
        Client.Send(ScpiWire::AbortYielding, 0.5);
    Client.Close();
    Update([](TSourceStatus& status) { status.State = TState::Stopped; });
}
