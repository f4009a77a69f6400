#include "RemoteSource.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace {

// The server's readings: the overflow value past the range, "not a number" without a module.
constexpr double OverflowValue = 9.9e37;
constexpr double NotANumberValue = 9.91e37;
// What a response may take; a run's samples are asked for in pieces no larger than this.
constexpr double AnswerSeconds = 5.0;
constexpr long PieceSamples = 20000;
// The server is asked for new samples this often while a run goes.
constexpr double PollSeconds = 0.02;
constexpr double RetrySeconds = 1.0;

const char* RangeValue(int range) {
    return RangeVoltsText[range & 3];
}

// "12.5,1.0004E+00,..." into numbers; false when something else stands there.
bool Numbers(const std::string& text, std::vector<double>& out) {
    const char* at = text.data();
    const char* end = at + text.size();
    while (at < end) {
        double value = 0.0;
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc())
            return false;
        out.push_back(value);
        at = next;
        if (at < end && *at != ',')
            return false;
        if (at < end)
            ++at;
    }
    return true;
}

} // namespace

TRemoteSource::TRemoteSource(std::string where, std::uint8_t control, double interval,
                             long runSamples)
    : Where(std::move(where)), Control(control), Interval(interval),
      RunSamples(std::clamp(runSamples, 1L, MaxRunSamples)) {
    const auto [host, port] = TScpiClient::Split(Where);
    Where = host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
    Update([&](TSourceStatus& status) {
        status.Where = "korvan12-scpi at " + Where;
        status.Remote = true;
        status.Input = static_cast<TInput>(InputOf(control));
        status.Range = static_cast<TRange>(AdcRangeOf(control));
        status.OutputRange = static_cast<TRange>(DacRangeOf(control));
        status.Interval = interval;
    });
}

TRemoteSource::~TRemoteSource() {
    Shutdown();
}

void TRemoteSource::Lose(const std::string& why) {
    Client.Close();
    RunGoing = false;
    GapNext = true;
    Phase = TSourceStatus::TState::Unavailable;
    NextTry = Now() + RetrySeconds;
    Flush();
    Update([&](TSourceStatus& status) {
        status.State = Phase;
        status.Problem = why;
        status.Device.clear();
    });
}

// Connects and gives the server the view's settings; the module's output stays as it is.
bool TRemoteSource::Reach() {
    if (const std::string why = Client.Connect(Where, AnswerSeconds); !why.empty()) {
        Lose(why);
        return false;
    }
    const auto place = Client.Query("SYST:MOD:PORT?;ADDR?", AnswerSeconds);
    if (!place) {
        Lose(Client.Problem());
        return false;
    }
    const auto split = place->find(';');
    Module = split == std::string::npos
                 ? *place
                 : place->substr(0, split) + " address " + place->substr(split + 1);
    // A run that another program left going is not this view's to end: the server refuses the
    // settings then, and says so.
    Client.Send(std::string("INP ") + (InputOf(Control) == InputB ? "B" : "A") + ";:VOLT:RANG " +
                RangeValue(AdcRangeOf(Control)) + ";:SOUR:VOLT:RANG " +
                RangeValue(DacRangeOf(Control)));
    const auto error = Client.Query("SYST:ERR?", AnswerSeconds);
    if (!error) {
        Lose(Client.Problem());
        return false;
    }
    Phase = error->rfind("0,", 0) == 0 || error->rfind("201,", 0) == 0
                ? TSourceStatus::TState::Stopped
                : TSourceStatus::TState::Unavailable;
    const std::string refused =
        Phase == TSourceStatus::TState::Unavailable
            ? "korvan12-scpi at " + Where + " refused the settings: " + *error
            : std::string();
    Update([&](TSourceStatus& status) {
        status.State = Phase;
        status.Where = Module + " from korvan12-scpi at " + Where;
        status.Problem = refused;
    });
    if (Phase == TSourceStatus::TState::Unavailable) {
        Client.Close();
        NextTry = Now() + RetrySeconds;
        return false;
    }
    return true;
}

void TRemoteSource::TakeOutput() {
    const auto answer = Client.Query("SOUR:COUN?;VOLT?", AnswerSeconds);
    if (!answer)
        return;
    std::vector<double> values;
    std::string text = *answer;
    std::replace(text.begin(), text.end(), ';', ',');
    if (!Numbers(text, values) || values.size() != 2)
        return;
    Update([&](TSourceStatus& status) {
        status.OutputCount = static_cast<std::uint16_t>(values[0]);
        status.OutputVolts = values[1];
    });
}

bool TRemoteSource::StartRun() {
    char timer[32];
    const auto end = std::to_chars(timer, timer + sizeof timer, Interval).ptr;
    const double sent = Now();
    const auto answer =
        Client.Query("ABOR;:SAMP:COUN " + std::to_string(RunSamples) + ";TIM " +
                         std::string(timer, end) + ";:DATA:TIM ON;:INIT;:STAT:OPER:COND?",
                     AnswerSeconds);
    if (!answer) {
        Lose(Client.Problem());
        return false;
    }
    // The run started while the message was handled, between its sending and the answer.
    RunOrigin = (sent + Now()) / 2;
    RunGoing = true;
    return true;
}

bool TRemoteSource::Poll() {
    const auto counts = Client.Query("DATA:POIN?;:STAT:OPER:COND?", AnswerSeconds);
    if (!counts) {
        Lose(Client.Problem());
        return false;
    }
    std::vector<double> values;
    std::string text = *counts;
    std::replace(text.begin(), text.end(), ';', ',');
    if (!Numbers(text, values) || values.size() != 2) {
        Lose("korvan12-scpi at " + Where + " answered '" + *counts + "'");
        return false;
    }
    auto waiting = static_cast<long>(values[0]);
    const bool going = (static_cast<long>(values[1]) & 16) != 0;
    while (waiting > 0) {
        const long piece = std::min(waiting, PieceSamples);
        const auto answer = Client.Query("DATA:REM:TIM? " + std::to_string(piece), AnswerSeconds);
        if (!answer) {
            Lose(Client.Problem());
            return false;
        }
        std::vector<double> pairs;
        if (!Numbers(*answer, pairs) || pairs.size() % 2 != 0) {
            Lose("korvan12-scpi at " + Where + " answered '" + answer->substr(0, 60) + "'");
            return false;
        }
        waiting -= piece;
        const TRange range = static_cast<TRange>(AdcRangeOf(Control));
        for (std::size_t i = 0; i < pairs.size(); i += 2) {
            const double value = pairs[i + 1];
            if (std::fabs(value) >= NotANumberValue * 0.9999) {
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
            sample.Seconds = RunOrigin + pairs[i];
            sample.Input = static_cast<TInput>(InputOf(Control));
            sample.Range = range;
            const bool over = std::fabs(value) >= OverflowValue * 0.9999;
            const double magnitude = std::fabs(value);
            sample.Reading.IdByte = ModuleIdByte;
            sample.Reading.Overrange = over;
            sample.Reading.Positive = !std::signbit(value);
            sample.Reading.Count =
                over ? CountMax
                     : static_cast<std::uint16_t>(std::min<double>(
                           CountMax, std::round(magnitude / InputCountVolts(range))));
            sample.Reading.Volts = value;
            sample.GapBefore =
                GapNext || sample.Seconds - Previous > TLocalSource::GapAfter(Interval);
            if (Previous < -1e299)
                sample.GapBefore = false;
            GapNext = false;
            Previous = sample.Seconds;
            if (sample.GapBefore)
                Update([](TSourceStatus& status) { ++status.Gaps; });
            Put(sample);
        }
    }
    Flush();
    // The run is over and every sample taken: the next one starts.
    if (!going && values[0] >= 0 && WantRun)
        RunGoing = false;
    return true;
}

void TRemoteSource::Apply(const TScopeCommand& command) {
    using TKind = TScopeCommand::TKind;
    std::string message;
    switch (command.Kind) {
    case TKind::Run:
        WantRun = true;
        GapNext = true;
        break;
    case TKind::Stop:
        WantRun = false;
        if (Client.Connected() && RunGoing) {
            Poll();
            Client.Send("ABOR");
        }
        RunGoing = false;
        if (Phase == TSourceStatus::TState::Running || Phase == TSourceStatus::TState::Lost)
            Phase = TSourceStatus::TState::Stopped;
        break;
    case TKind::Input:
        Control = ControlWithInput(Control, command.Input);
        message = std::string("INP ") + (command.Input == InputB ? "B" : "A");
        break;
    case TKind::Range:
        Control = ControlWithAdcRange(Control, command.Range);
        message = std::string("VOLT:RANG ") + RangeValue(command.Range);
        break;
    case TKind::OutputRange:
        Control = ControlWithDacRange(Control, command.Range);
        message = std::string("SOUR:VOLT:RANG ") + RangeValue(command.Range);
        break;
    case TKind::OutputCount:
        message = "SOUR:COUN " + std::to_string(std::min<std::uint16_t>(command.Count, CountMax));
        break;
    case TKind::OutputVolts: {
        char volts[32];
        const auto end = std::to_chars(volts, volts + sizeof volts, command.Value).ptr;
        message = "SOUR:VOLT " + std::string(volts, end);
        break;
    }
    case TKind::Interval:
        Interval = std::clamp(command.Value, 0.0, 10.0);
        if (RunGoing && Client.Connected()) {
            Poll();
            RunGoing = false;
        }
        break;
    }
    std::string refusal;
    if (!message.empty() && Client.Connected()) {
        Client.Send(message);
        const auto error = Client.Query("SYST:ERR?", AnswerSeconds);
        if (!error) {
            Lose(Client.Problem());
            return;
        }
        if (error->rfind("0,", 0) != 0)
            refusal = "korvan12-scpi: " + *error;
        if (command.Kind == TKind::OutputCount || command.Kind == TKind::OutputVolts ||
            command.Kind == TKind::OutputRange)
            TakeOutput();
    }
    Update([&](TSourceStatus& status) {
        status.State = Phase;
        status.Input = static_cast<TInput>(InputOf(Control));
        status.Range = static_cast<TRange>(AdcRangeOf(Control));
        status.OutputRange = static_cast<TRange>(DacRangeOf(Control));
        status.Interval = Interval;
        status.Refusal = refusal;
    });
}

void TRemoteSource::Body() {
    using TState = TSourceStatus::TState;
    WantRun = InitialRun;
    Reach();
    if (Client.Connected())
        TakeOutput();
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
            TakeOutput();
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
        if (!RunGoing && !StartRun())
            continue;
        const double next = Now() + PollSeconds;
        if (!Poll())
            continue;
        WaitUntil(next, false);
    }
    if (Client.Connected() && RunGoing)
        Client.Send("ABOR");
    Client.Close();
    Update([](TSourceStatus& status) { status.State = TState::Stopped; });
}
