#include "Source.h"

#include "Acquisition.h"
#include "Tester.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ostream>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// A batch of samples goes to the window when it holds this many, or is this old.
constexpr std::size_t BatchSamples = 1024;
constexpr double BatchSeconds = 0.004;
// While the module does not answer, it is asked again this often.
constexpr double LostCheckSeconds = 0.5;
// With nothing to do, the thread still looks up this often (a lost wake-up costs no more).
constexpr double IdleSeconds = 1.0;
// The port's lines on standard error are the program's, as its other lines there are.
constexpr const char* LogPrefix = "korvan12-scope: ";

} // namespace

TScopeSource::TScopeSource()
    : StopSignal(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), Origin(std::chrono::steady_clock::now()) {
}

TScopeSource::~TScopeSource() {
    if (StopSignal >= 0)
        close(StopSignal);
}

double TScopeSource::Now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Origin).count();
}

void TScopeSource::Start(bool run) {
    InitialRun = run;
    Thread = std::thread([this] { Main(); });
}

void TScopeSource::Main() {
    Body();
    Flush();
    std::lock_guard lock(CommandLock);
    Idle = true;
    IdleChanged.notify_all();
}

void TScopeSource::Shutdown() {
    if (!Thread.joinable())
        return;
    {
        std::lock_guard lock(CommandLock);
        Quit = true;
    }
    Wake.notify_all();
    if (StopSignal >= 0) {
        const std::uint64_t one = 1;
        // Only a full counter refuses, and then the descriptor is readable already.
        [[maybe_unused]] const ssize_t written = write(StopSignal, &one, sizeof one);
    }
    Thread.join();
}

void TScopeSource::Send(const TScopeCommand& command) {
    {
        std::lock_guard lock(CommandLock);
        Commands.push_back(command);
        Pending.store(true, std::memory_order_release);
    }
    Wake.notify_all();
}

std::vector<TScopeCommand> TScopeSource::TakeCommands() {
    if (!Pending.load(std::memory_order_acquire))
        return {};
    std::lock_guard lock(CommandLock);
    std::vector<TScopeCommand> taken(Commands.begin(), Commands.end());
    Commands.clear();
    Pending.store(false, std::memory_order_release);
    return taken;
}

void TScopeSource::WaitUntil(double until, bool idle) {
    const auto deadline = Origin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(until));
    std::unique_lock lock(CommandLock);
    if (idle && Commands.empty()) {
        Idle = true;
        IdleChanged.notify_all();
    }
    Wake.wait_until(lock, deadline, [this] { return Quit.load() || !Commands.empty(); });
    Idle = false;
}

TScopeSource::TReady TScopeSource::WaitForDescriptor(int descriptor, short events, double until) {
    for (;;) {
        if (Quitting())
            return TReady::Quit;
        const double left = until - Now();
        if (left <= 0)
            return TReady::Timeout;
        // Whole milliseconds, rounded up: a wait never ends before its time.
        double milliseconds = std::ceil(left * 1000.0);
        if (StopSignal < 0)
            milliseconds = std::min(milliseconds, 100.0);
        pollfd waits[2] = {{descriptor, events, 0}, {StopSignal, POLLIN, 0}};
        const int ready = poll(waits, StopSignal >= 0 ? 2 : 1,
                               static_cast<int>(std::min(milliseconds, 3600000.0)));
        if (ready < 0 && errno != EINTR)
            return TReady::Ready; // the descriptor's own call says what is wrong with it
        if (ready > 0 && (waits[1].revents & POLLIN) != 0)
            return TReady::Quit;
        if (ready > 0 && waits[0].revents != 0)
            return TReady::Ready;
    }
}

bool TScopeSource::WaitIdle(double seconds) {
    std::unique_lock lock(CommandLock);
    return IdleChanged.wait_for(lock, std::chrono::duration<double>(seconds),
                                [this] { return Idle && Commands.empty(); });
}

void TScopeSource::Put(const TScopeSample& sample) {
    if (Batch.empty())
        BatchStarted = sample.Seconds;
    Batch.push_back(sample);
    if (Batch.size() >= BatchSamples || sample.Seconds - BatchStarted >= BatchSeconds)
        Flush();
}

void TScopeSource::Flush() {
    if (Batch.empty())
        return;
    long long lost = 0;
    {
        std::lock_guard lock(BufferLock);
        const std::size_t room = BufferBound - std::min(BufferBound, Buffer.size());
        const std::size_t kept = std::min(room, Batch.size());
        Buffer.insert(Buffer.end(), Batch.begin(), Batch.begin() + static_cast<long>(kept));
        lost = static_cast<long long>(Batch.size() - kept);
    }
    const auto handed = static_cast<long long>(Batch.size());
    Batch.clear();
    Update([&](TSourceStatus& status) {
        status.Taken += handed;
        status.Lost += lost;
    });
}

std::size_t TScopeSource::Drain(std::vector<TScopeSample>& out) {
    std::lock_guard lock(BufferLock);
    const std::size_t moved = Buffer.size();
    out.insert(out.end(), Buffer.begin(), Buffer.end());
    Buffer.clear();
    return moved;
}

TSourceStatus TScopeSource::Status() const {
    std::lock_guard lock(StatusLock);
    return State;
}

TLocalSource::TLocalSource(TTester& tester, const TModuleSettings& settings, double interval,
                           std::ostream& log)
    : Tester(tester), Log(log), Keeper(tester, *this), Settings(settings), Interval(interval) {
    Update([&](TSourceStatus& status) {
        status.Where = Tester.Where();
        status.Input = settings.Input;
        status.Range = settings.InputRange;
        status.OutputRange = settings.OutputRange;
        status.Interval = interval;
    });
}

TLocalSource::TLocalSource(TTester& tester, const TModuleSettings& settings, double interval,
                           std::vector<TChannel> channels, std::ostream& log)
    : TLocalSource(tester, settings, interval, log) {
    if (channels.size() == 1) {
        // One channel is the one input the source has always read.
        Tester.SetModuleAddress(channels.front().Address);
        Settings.Input = channels.front().Input;
        Settings.InputRange = channels.front().Range;
    } else {
        Scan = std::move(channels);
    }
    LastSeconds.assign(Scan.size(), -1e300);
    Update([&](TSourceStatus& status) {
        status.Where = Tester.Where();
        status.Channels = Scan;
        status.Input = Settings.Input;
        status.Range = Settings.InputRange;
    });
}

TLocalSource::~TLocalSource() {
    Shutdown();
}

double TLocalSource::GapAfter(double interval) {
    // The schedule's own interval, half of it again, and 2 ms for the system's scheduling.
    return interval * 1.5 + 0.002;
}

bool TLocalSource::StepPort(double now) {
    if (Keeper.NextDue().value_or(0.0) > now)
        return false;
    Keeper.Step(now);
    return true;
}

double TLocalSource::Until(double by) const {
    return std::min(by, Keeper.NextDue().value_or(by));
}

void TLocalSource::PortWaiting(const std::string& why) {
    Phase = TSourceStatus::TState::Unavailable;
    Told = true;
    Log << LogPrefix << why << '\n' << std::flush;
    Update([&](TSourceStatus& status) {
        status.State = Phase;
        status.Problem = why;
        status.Device.clear();
    });
}

void TLocalSource::PortLost(const std::string& why) {
    // What was taken before the loss goes to the window; nothing after it is joined to it.
    Flush();
    GapNext = true;
    PortWaiting(why);
}

void TLocalSource::PortTaken(const std::string& port) {
    // A module whose port was away (an adapter pulled) may have lost its control byte, and one
    // that another program used has whatever that program left: the view's own goes first.
    // A scan writes each module's whole byte at its first visit: the tester forgot what it wrote
    // when the port was taken.
    std::string problem;
    if (Scanning()) {
        problem = Tester.CheckChannelModules(Scan);
    } else {
        Tester.SelectSettings(Settings);
        problem = Tester.CheckModule().Problem;
    }
    const bool answers = problem.empty();
    using TState = TSourceStatus::TState;
    Phase = !WantRun ? TState::Stopped : answers ? TState::Running : TState::Lost;
    Restart = true;
    GapNext = true;
    if (Told)
        Log << LogPrefix << port
            << " taken: " << (answers ? "module at " + Tester.Where() + " answers" : problem)
            << '\n'
            << std::flush;
    Told = false;
    Update([&](TSourceStatus& status) {
        status.State = Phase;
        status.Device = Tester.PortDevice();
        status.Problem = problem;
    });
}

void TLocalSource::Apply(const TScopeCommand& command) {
    using TKind = TScopeCommand::TKind;
    using TState = TSourceStatus::TState;
    const bool taken = Keeper.Taken();
    std::string refusal;
    switch (command.Kind) {
    case TKind::Run:
        // While the port is waited for, the trace starts when it is taken.
        WantRun = true;
        if (Phase == TState::Stopped) {
            Phase = TState::Running;
            Restart = true;
            GapNext = true;
        }
        break;
    case TKind::Stop:
        WantRun = false;
        if (Phase == TState::Running || Phase == TState::Lost)
            Phase = TState::Stopped;
        Flush();
        break;
    case TKind::Range:
        if (Scanning()) {
            // The channel's own range; its module gets it at the channel's next visit.
            if (command.Channel < Scan.size())
                Scan[command.Channel].Range = command.Range;
            Restart = true;
            break;
        }
        [[fallthrough]];
    case TKind::Input: {
        if (Scanning())
            break; // each channel names its input
        // The view's own settings, which the module has whenever the port is taken: while it is
        // waited for, the tester's are not yet the view's.
        if (command.Kind == TKind::Input)
            Settings.Input = command.Input;
        else
            Settings.InputRange = command.Range;
        if (taken)
            Tester.SelectInputAndRange(Settings.Input, Settings.InputRange);
        break;
    }
    case TKind::OutputRange:
        if (taken)
            Tester.SetOutputRange(command.Range);
        Settings.OutputRange = command.Range;
        break;
    case TKind::OutputCount:
        if (taken)
            Tester.SetOutputCount(std::min<std::uint16_t>(command.Count, CountMax));
        break;
    case TKind::OutputVolts:
        if (taken) {
            const TOutputCountOfVolts wanted = Tester.OutputCountOf(command.Value);
            if (wanted.Count)
                Tester.SetOutputCount(*wanted.Count);
            else
                refusal = wanted.Refusal;
        }
        break;
    case TKind::Interval:
        Interval = std::clamp(command.Value, 0.0, 10.0);
        Restart = true;
        break;
    }
    Update([&](TSourceStatus& status) {
        status.State = Phase;
        status.Channels = Scan;
        status.Input = Settings.Input;
        status.Range = Settings.InputRange;
        status.OutputRange = Settings.OutputRange;
        status.Interval = Interval;
        if (taken && (command.Kind == TKind::OutputCount || command.Kind == TKind::OutputVolts ||
                      (command.Kind == TKind::OutputRange && status.OutputCount))) {
            if (command.Kind != TKind::OutputRange)
                status.OutputCount = Tester.OutputCount();
            status.OutputVolts = static_cast<double>(Tester.OutputVoltsOf(Tester.OutputCount()));
        }
        status.Refusal = refusal;
        if (Phase == TState::Running || Phase == TState::Stopped)
            status.Problem.clear();
    });
}

void TLocalSource::Body() {
    using TState = TSourceStatus::TState;
    WantRun = InitialRun;
    // The port first, so that what the window sends at its start finds it taken when it can be.
    Keeper.Step(Now());
    std::optional<TAcquisition> run;
    double started = 0.0;
    double previous = -1e300;
    double nextCheck = 0.0;
    while (!Quitting()) {
        for (const TScopeCommand& command : TakeCommands())
            Apply(command);
        if (Phase == TState::Unavailable || Phase == TState::Stopped) {
            run.reset();
            const double now = Now();
            if (StepPort(now))
                continue;
            // Nothing to do until the port's next try or check, or a command.
            WaitUntil(Until(now + IdleSeconds), true);
            continue;
        }
        if (Phase == TState::Lost) {
            run.reset();
            const double now = Now();
            if (StepPort(now))
                continue;
            if (now < nextCheck) {
                WaitUntil(Until(nextCheck), false);
                continue;
            }
            nextCheck = now + LostCheckSeconds;
            if (Scanning()) {
                const std::string problem = Tester.CheckChannelModules(Scan);
                if (!problem.empty()) {
                    Update([&](TSourceStatus& status) { status.Problem = problem; });
                    continue;
                }
                RewriteScannedModules();
            } else {
                const TModuleCheck check = Tester.CheckModule();
                if (!check.Answers) {
                    Update([&](TSourceStatus& status) { status.Problem = check.Problem; });
                    continue;
                }
                // A module that was away (unplugged, switched off) has lost its control byte.
                Tester.SelectSettings(Settings);
            }
            Phase = TState::Running;
            Restart = true;
            GapNext = true;
            Update([&](TSourceStatus& status) {
                status.State = Phase;
                status.Problem.clear();
            });
        }
        if (Scanning()) {
            if (Restart || !run) {
                TAcquisitionPlan plan{0, std::nullopt, Interval, {}, {}};
                plan.Channels = Scan;
                run.emplace(Tester, plan, [this] { return Now(); });
                started = Now();
                run->Start(started);
                Restart = false;
            }
            const double due = run->NextDue().value_or(0.0);
            const double now = Now();
            if (StepPort(now))
                continue;
            if (now + TAcquisition::Slack < due) {
                Flush();
                WaitUntil(Until(due), false);
                continue;
            }
            if (!PutScan(run->TakeDue(now), started))
                nextCheck = Now() + LostCheckSeconds;
            continue;
        }
        if (Restart || !run) {
            run.emplace(Tester, TAcquisitionPlan{0, std::nullopt, Interval, {}, {}});
            started = Now();
            run->Start(started);
            Restart = false;
        }
        const double due = run->NextDue().value_or(0.0);
        double now = Now();
        // Between two samples, on the clock read for the next: at the full rate the check costs
        // no more than its one system call, once a second.
        if (StepPort(now))
            continue;
        if (now + TAcquisition::Slack < due) {
            Flush();
            WaitUntil(Until(due), false);
            continue;
        }
        const std::optional<TSample> taken = run->Step(now);
        if (!taken)
            continue;
        if (TModuleCheck check = Tester.CheckOf(taken->Reading); !check.Answers) {
            // A port that has gone reads what no module gives: asked at once, so that the status
            // names the port rather than the module.
            if (Keeper.CheckNow(now))
                continue;
            Flush();
            Phase = TState::Lost;
            nextCheck = now + LostCheckSeconds;
            const std::string why = std::move(check.Problem);
            Update([&](TSourceStatus& status) {
                status.State = Phase;
                status.Problem = why;
            });
            continue;
        }
        TScopeSample sample{started + taken->Seconds, taken->Reading, GapNext};
        sample.Address = Tester.ModuleAddress();
        sample.Input = Settings.Input;
        sample.Range = Settings.InputRange;
        sample.GapBefore = sample.GapBefore || sample.Seconds - previous > GapAfter(Interval);
        if (previous < -1e299)
            sample.GapBefore = false;
        GapNext = false;
        previous = sample.Seconds;
        if (sample.GapBefore)
            Update([](TSourceStatus& status) { ++status.Gaps; });
        Put(sample);
    }
    Flush();
    Keeper.Release();
    Update([](TSourceStatus& status) {
        status.State = TState::Stopped;
        status.Device.clear();
    });
}

void TLocalSource::RewriteScannedModules() {
    // A module that was away has lost its control byte, which the tester cannot read back: each
    // is written again the byte its first channel in the list needs.
    bool written[256] = {};
    for (const TChannel& channel : Scan) {
        if (written[channel.Address])
            continue;
        written[channel.Address] = true;
        const std::uint8_t own = Tester.ModuleAddress();
        Tester.SetModuleAddress(channel.Address);
        Tester.SelectSettings(
            {channel.Input, channel.Range, Tester.HeldOutputRange(channel.Address)});
        Tester.SetModuleAddress(own);
    }
}

bool TLocalSource::PutScan(const std::vector<TSample>& taken, double started) {
    using TState = TSourceStatus::TState;
    long long gaps = 0;
    for (const TSample& reading : taken) {
        const double seconds = started + reading.Seconds;
        const std::uint8_t own = Tester.ModuleAddress();
        Tester.SetModuleAddress(reading.Channel.Address);
        TModuleCheck check = Tester.CheckOf(reading.Reading);
        Tester.SetModuleAddress(own);
        if (!check.Answers) {
            // A port that has gone reads what no module gives: asked at once, so that the status
            // names the port rather than the module.
            if (Keeper.CheckNow(seconds))
                return false;
            Flush();
            Phase = TState::Lost;
            GapNext = true;
            const std::string why = std::move(check.Problem);
            Update([&](TSourceStatus& status) {
                status.State = Phase;
                status.Problem = why;
            });
            return false;
        }
        const auto at = std::find(Scan.begin(), Scan.end(), reading.Channel);
        const std::size_t index = static_cast<std::size_t>(at - Scan.begin());
        TScopeSample sample{seconds, reading.Reading, GapNext};
        sample.Address = reading.Channel.Address;
        sample.Input = reading.Channel.Input;
        sample.Range = reading.Channel.Range;
        // A gap on one channel is a gap on each: the scan took none of them meanwhile.
        if (index < LastSeconds.size()) {
            sample.GapBefore =
                LastSeconds[index] > -1e299 &&
                (sample.GapBefore || seconds - LastSeconds[index] > GapAfter(Interval) + ScanSpan);
            LastSeconds[index] = seconds;
        }
        if (index == 0)
            ScanFirst = seconds;
        if (sample.GapBefore)
            ++gaps;
        if (index + 1 >= Scan.size()) {
            // A long list takes a while itself: its next readings come that much later.
            ScanSpan = seconds - ScanFirst;
            GapNext = false;
        }
        Put(sample);
    }
    if (gaps > 0)
        Update([gaps](TSourceStatus& status) { status.Gaps += gaps; });
    return true;
}
