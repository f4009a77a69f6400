// scan, read, write and reset: each a short run of tester operations.
#include "Acquisition.h"
#include "CliCommands.h"
#include "Lpt.h"
#include "Plot.h"
#include "SampleText.h"
#include "SessionFile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <limits>

namespace {

// Runs four commands against the tester and turns each outcome into an exit status. The steps keep
// one order: check the arguments, open or attach the port, talk to the module, print the results
// and flush them, then ask whether the output was really written. A read run is the long one: an
// acquisition says when the next sample is due, the loop waits for it, and each sample goes to the
// output, the optional plot and the progress line. Results go to the run's output, while messages
// and progress stay on its error stream, so piped results hold nothing else.
constexpr double ProgressAfterSeconds = 3.0;
constexpr double ProgressEverySeconds = 1.0;

// Where a run cannot write its results (a full disk, a closed pipe), it must not end as a success.
bool Written(const TCliRun& run) {
    return run.OutputWritten();
}

std::string SampleLine(const std::string& format, double seconds, const TInputReading& reading) {
    const std::string id = FormatInteger(reading.IdByte);
    const std::string count = FormatInteger(reading.Count);
    const std::string volts = FormatVolts(reading.Volts);
    if (format == "csv")
        return SampleCsvLine(seconds, reading);
    if (format == "jsonl")
        return "{\"seconds\":" + FixedText(seconds, 6) + ",\"id\":" + id + ",\"count\":" + count +
               ",\"volts\":" + (reading.Overrange ? std::string("null") : volts) +
               ",\"overrange\":" + (reading.Overrange ? "true" : "false") + '}';
    // The window's three texts, under the window's labels.
    return "Control byte (244): " + id + "  Register: " + count +
           "  Voltage [V]: " + (reading.Overrange ? std::string("overrange") : volts);
}

// A reading of a scan: the line of one channel's sample, with the channel and its range after
// the fields of a sample, so that a reader of those reads them alike.
std::string ChannelSampleLine(const std::string& format, const TSample& sample) {
    const std::string name = ChannelName(sample.Channel);
    const char* range = RangeVoltsText[sample.Channel.Range & 0x03];
    if (format == "csv")
        return SampleCsvLine(sample.Seconds, sample.Reading, sample.Channel.Address,
                             sample.Channel.Input, sample.Channel.Range);
    std::string line = SampleLine(format, sample.Seconds, sample.Reading);
    if (format == "jsonl") {
        line.pop_back();
        return line + ",\"channel\":\"" + name + "\",\"range\":" + range + '}';
    }
    return line + "  Channel: " + name + "  Range [V]: " + range;
}

// "2026-12-15 14:07:03 UTC", in the local time zone.
std::string LocalDateTime(std::time_t time) {
    std::tm local{};
    std::array<char, 64> text{};
    // strftime returns 0 when the text does not fit, and the array's contents are then not usable,
    // so both failures end in the same wording.
    if (localtime_r(&time, &local) == nullptr ||
        std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S %Z", &local) == 0)
        return "at an unknown time";
    return text.data();
}

std::string IntervalText(double milliseconds, const std::string& what = "sample") {
    if (milliseconds <= 0.0)
        return what + "s as fast as the bus goes";
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), milliseconds).ptr;
    return "a " + what + " every " + std::string(text.data(), end) + " ms";
}

// "3 samples skipped in 1 gap: the run fell behind its 100 ms interval"; a scan list's run skips
// whole scans.
std::string SkippedText(long long skipped, long long gaps, double intervalMs,
                        const char* what = "sample") {
    std::array<char, 32> interval{};
    const auto end =
        std::to_chars(interval.data(), interval.data() + interval.size(), intervalMs).ptr;
    return std::to_string(skipped) + ' ' + what + (skipped == 1 ? "" : "s") + " skipped in " +
           std::to_string(gaps) + (gaps == 1 ? " gap" : " gaps") + ": the run fell behind its " +
           std::string(interval.data(), end) + " ms interval";
}

// A single line on the error stream that rewrites itself while a long read runs. It keeps a
// reference to the run, which must outlive it.
class TProgress {
public:
    // Shown only if the error stream is a terminal and the output is not, since sample lines on
    // the same terminal would mix with it. An endless run has an infinite plan, which also passes
    // the three-second test.
    TProgress(const TCliRun& run, double plannedSeconds)
        : Run(run), Planned(plannedSeconds),
          Shown(run.Environment.ErrIsTerminal && !run.Environment.OutIsTerminal &&
                plannedSeconds > ProgressAfterSeconds) {}

    void Update(double seconds, long long samples) {
        if (!Shown || seconds < Next)
            return;
        // A little early rather than a sample late: samples on the second come a hair after it.
        Next = seconds + ProgressEverySeconds * 0.95;
        std::string line =
            "\rread: " + std::to_string(samples) + " samples, " + FixedText(seconds, 1) + " s";
        // An infinite plan means that the run has no known end, so no total is printed.
        if (Planned < std::numeric_limits<double>::infinity())
            line += " of " + FixedText(Planned, 1) + " s";
        // Remembers the longest line so far, so that Finish overwrites enough columns with spaces.
        // It stays 0 until something has been shown, and Finish then prints nothing.
        Width = std::max(Width, line.size());
        Run.Err() << line << std::flush;
    }
    // Clears the line, so that what follows on the terminal starts on a clean line.
    void Finish() {
        if (Shown && Width > 0)
            Run.Err() << '\r' << std::string(Width, ' ') << '\r' << std::flush;
    }

private:
    const TCliRun& Run;
    double Planned;
    bool Shown;
    double Next = ProgressEverySeconds;
    std::size_t Width = 0;
};

} // namespace

int RunScan(TCliRun& run) {
    struct TRow {
        std::string Port;
        TCandidateReading Reading;
    };
    TTester& tester = run.Tester;
    tester.OpenPort();
    std::vector<TRow> rows;
    int found = 0;
    for (const platform::Lpt lpt : platform::BothLpts) {
        const char* port = platform::NameOf(lpt);
        // A port that could not be opened has said why; it has no candidates to read.
        if (!run.PortUsable(port))
            continue;
        for (const TCandidateReading& reading : tester.ScanPort(lpt)) {
            const bool answers = reading.Answers();
            found += answers ? 1 : 0;
            if (answers || run.Options.All)
                rows.push_back({port, reading});
        }
    }
    tester.Detach();

    if (run.Options.Format == "channels") {
        // Both inputs of every module on the port the other commands use, as --channels takes
        // them; a module on the other port could not be read with them.
        const std::string chosen = tester.PortName();
        std::string list;
        int elsewhere = 0;
        for (const TRow& row : rows) {
            if (row.Reading.IdByte != ModuleIdByte)
                continue;
            if (row.Port != chosen) {
                ++elsewhere;
                continue;
            }
            list += (list.empty() ? "" : ",") + ChannelName(row.Reading.Address, InputA) + ',' +
                    ChannelName(row.Reading.Address, InputB);
        }
        if (!list.empty())
            run.Out() << list << '\n' << std::flush;
        if (!Written(run))
            return ExitFailure;
        if (elsewhere > 0)
            run.Error(std::to_string(elsewhere) + (elsewhere == 1 ? " module" : " modules") +
                      " on the other port left out: a channel list names modules on " + chosen +
                      ", the port chosen");
        if (list.empty()) {
            run.Error("no module answers on " + chosen);
            return ExitFailure;
        }
        return ExitSuccess;
    }
    if (run.Options.Format.value_or("text") == "json") {
        std::string json = "[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const TRow& row = rows[i];
            json += (i == 0 ? "\n" : ",\n");
            json += "  {\"port\": \"" + row.Port +
                    "\", \"address\": " + FormatInteger(row.Reading.Address) +
                    ", \"id\": " + FormatInteger(row.Reading.IdByte) +
                    ", \"module\": " + (row.Reading.Answers() ? "true" : "false") + "}";
        }
        run.Out() << json << (rows.empty() ? "]\n" : "\n]\n") << std::flush;
    } else if (!rows.empty()) {
        run.Out() << "port  address  id\n";
        for (const TRow& row : rows) {
            std::string address = FormatInteger(row.Reading.Address);
            address.resize(7, ' ');
            run.Out() << row.Port << "  " << address << "  " << FormatInteger(row.Reading.IdByte)
                      << '\n';
        }
        run.Out() << std::flush;
    }
    if (!Written(run))
        return ExitFailure;
    if (found == 0) {
        run.Error("no module answers on LPT1 or LPT2");
        return ExitFailure;
    }
    return ExitSuccess;
}

// read --channels: scans of the list, a row per reading. The modules are checked first; a list
// with one that does not answer runs nothing.
int RunReadChannels(TCliRun& run) {
    const TCliOptions& options = run.Options;
    TCliEnvironment& environment = run.Environment;
    TTester& tester = run.Tester;
    const std::vector<TChannel>& channels = options.Channels;
    const std::string format = options.Format.value_or("text");
    const double interval = options.IntervalMs / 1000.0;
    const long long scans = options.Duration ? 0 : options.Samples.value_or(1);
    double planned = std::numeric_limits<double>::infinity();
    if (options.Duration)
        planned = *options.Duration;
    else if (scans > 0)
        planned = static_cast<double>(scans - 1) * interval;
    TProgress progress(run, planned);

    tester.OpenPort();
    // The control register cannot be read back: a module's first control write in the run is
    // its whole byte, with the output range given (or the default), never another.
    for (const TChannel& channel : channels)
        tester.HoldOutputRange(channel.Address, options.OutRange);
    if (const std::string problem = tester.CheckChannelModules(channels); !problem.empty()) {
        tester.Detach();
        run.Error(problem);
        return ExitFailure;
    }

    TReadPlot plot;
    std::vector<std::string> names;
    for (const TChannel& channel : channels) {
        names.push_back(ChannelName(channel));
        plot.Limit = std::max(plot.Limit, InputLimitVolts(channel.Range));
    }
    plot.Traces = names;
    plot.Title = "KORVAN-12 " + std::string(channels.size() == 1 ? "channel " : "channels ") +
                 ListText(names) + ", " + tester.PortName();
    plot.Subtitle =
        "started " +
        LocalDateTime(environment.WallClock ? environment.WallClock() : std::time(nullptr)) + ", " +
        IntervalText(options.IntervalMs, "scan");

    // A session file's channels are the list's, its samplerate the scans' (checked with the
    // options); the readings wait in its spool until the run ends.
    std::optional<TSessionFile> session;
    if (format == "sr") {
        session.emplace(*options.OutputPath, names, *SessionSamplerate(options.IntervalMs));
        if (!session->Problem().empty()) {
            tester.Detach();
            run.Error(session->Problem());
            return ExitFailure;
        }
    }

    if (format == "csv")
        run.Out() << ChannelSampleCsvHeader << '\n' << std::flush;
    bool written = Written(run);
    TAcquisition acquisition(
        tester, {scans, options.Duration, interval, {}, {}, channels, options.SettleMs / 1000.0},
        environment.Clock);
    acquisition.Start(environment.Clock());
    while (written && !run.StopRequested()) {
        const std::optional<double> due = acquisition.NextDue();
        if (!due)
            break;
        double now = environment.Clock();
        for (; now + TAcquisition::Slack < *due && !run.StopRequested(); now = environment.Clock())
            environment.Sleep(*due - now);
        if (run.StopRequested())
            break;
        for (const TSample& sample : acquisition.TakeDue(now)) {
            if (session) {
                written = session->Add(sample.Reading.Volts, sample.Reading.Overrange) && written;
            } else {
                // One whole line, flushed at once: a run killed at any moment leaves only whole
                // lines.
                run.Out() << ChannelSampleLine(format, sample) + '\n' << std::flush;
                written = written && Written(run);
            }
            if (options.PlotPath) {
                const auto trace = static_cast<std::size_t>(
                    std::find(channels.begin(), channels.end(), sample.Channel) - channels.begin());
                plot.Add({sample.Seconds, sample.Reading.Volts, sample.Reading.Overrange, false,
                          InputLimitVolts(sample.Channel.Range), trace});
            }
            progress.Update(sample.Seconds, acquisition.Readings());
        }
    }
    progress.Finish();
    tester.Detach();

    int status = written ? ExitSuccess : ExitFailure;
    if (session) {
        if (const std::string problem = session->Finish(); !problem.empty()) {
            run.Error(problem);
            status = ExitFailure;
        }
    }
    if (const long long skipped = acquisition.Skipped(); skipped > 0)
        run.Error(SkippedText(skipped, acquisition.Gaps(), options.IntervalMs, "scan"));
    if (const long long missing = acquisition.Missing(); missing > 0) {
        run.Error(
            std::to_string(missing) + " of " + std::to_string(acquisition.Readings()) +
            " readings without the identification byte: " + acquisition.MissingCheck().Problem);
        status = ExitFailure;
    }
    if (options.PlotPath) {
        const std::string error = DrawReadPlot(*options.PlotPath, plot);
        if (!error.empty()) {
            run.Error(error);
            status = ExitFailure;
        }
    }
    return status;
}

int RunRead(TCliRun& run) {
    if (!run.Options.Channels.empty())
        return RunReadChannels(run);
    const TCliOptions& options = run.Options;
    TCliEnvironment& environment = run.Environment;
    TTester& tester = run.Tester;
    const std::string format = options.Format.value_or("text");
    const double interval = options.IntervalMs / 1000.0;
    // Without a count or a duration, one sample; --samples 0 samples until stopped.
    const long long samples = options.Duration ? 0 : options.Samples.value_or(1);
    const double infinity = std::numeric_limits<double>::infinity();
    double planned = infinity;
    if (options.Duration)
        planned = *options.Duration;
    else if (samples > 0)
        planned = static_cast<double>(samples - 1) * interval;
    TProgress progress(run, planned);

    TReadPlot plot;
    plot.Title = "KORVAN-12 input " + std::string(options.Input == InputA ? "A" : "B") + ", " +
                 RangeCaption(options.InRange) + " range, " + tester.Where();
    plot.Limit = InputLimitVolts(options.InRange);
    plot.Subtitle =
        "started " +
        LocalDateTime(environment.WallClock ? environment.WallClock() : std::time(nullptr)) + ", " +
        IntervalText(options.IntervalMs);

    // A session file of one channel, named as a channel of a list would be.
    std::optional<TSessionFile> session;
    if (format == "sr") {
        session.emplace(
            *options.OutputPath,
            std::vector<std::string>{ChannelName(tester.ModuleAddress(), options.Input)},
            *SessionSamplerate(options.IntervalMs));
        if (!session->Problem().empty()) {
            run.Error(session->Problem());
            return ExitFailure;
        }
    }

    tester.Attach(run.SettingsFromOptions());
    if (format == "csv")
        run.Out() << SampleCsvHeader << '\n' << std::flush;
    bool written = Written(run);
    TAcquisition acquisition(tester, {samples, options.Duration, interval, {}, {}});
    acquisition.Start(environment.Clock());
    while (written && !run.StopRequested()) {
        const std::optional<double> due = acquisition.NextDue();
        if (!due)
            break;
        double now = environment.Clock();
        for (; now + TAcquisition::Slack < *due && !run.StopRequested(); now = environment.Clock())
            environment.Sleep(*due - now);
        if (run.StopRequested())
            break;
        const std::optional<TSample> sample = acquisition.Step(now);
        if (!sample)
            continue;
        if (session) {
            written = session->Add(sample->Reading.Volts, sample->Reading.Overrange);
        } else {
            // One whole line, flushed at once: a run killed at any moment leaves only whole lines.
            run.Out() << SampleLine(format, sample->Seconds, sample->Reading) + '\n' << std::flush;
            written = Written(run);
        }
        if (options.PlotPath)
            plot.Add({sample->Seconds, sample->Reading.Volts, sample->Reading.Overrange});
        progress.Update(sample->Seconds, acquisition.Taken());
    }
    progress.Finish();
    tester.Detach();

    int status = written ? ExitSuccess : ExitFailure;
    if (session) {
        if (const std::string problem = session->Finish(); !problem.empty()) {
            run.Error(problem);
            status = ExitFailure;
        }
    }
    // Not a failure: the rows taken are true, and the time column shows where the gaps are.
    if (const long long skipped = acquisition.Skipped(); skipped > 0)
        run.Error(SkippedText(skipped, acquisition.Gaps(), options.IntervalMs));
    if (const long long missing = acquisition.Missing(); missing > 0) {
        run.Error(
            std::to_string(missing) + " of " + std::to_string(acquisition.Taken()) +
            " samples without the identification byte: " + acquisition.MissingCheck().Problem);
        status = ExitFailure;
    }
    if (options.PlotPath) {
        const std::string error = DrawReadPlot(*options.PlotPath, plot);
        if (!error.empty()) {
            run.Error(error);
            status = ExitFailure;
        }
    }
    return status;
}

int RunWrite(TCliRun& run) {
    const TCliOptions& options = run.Options;
    std::uint16_t count = 0;
    if (options.Volts) {
        const TOutputCountOfVolts wanted = OutputCountOfVolts(*options.Volts, options.OutRange);
        if (!wanted.Count) {
            run.Error(wanted.Refusal);
            return ExitUsage;
        }
        count = *wanted.Count;
    } else {
        const std::string& text = options.Arguments.front();
        const TParseResult parsed = ParseInteger(text);
        if (parsed.Position != 0 || parsed.Value < 0 || parsed.Value > CountMax) {
            run.Error("the output count must be a number from 0 to 4095, not '" + text + "'");
            return ExitUsage;
        }
        count = static_cast<std::uint16_t>(parsed.Value);
    }
    run.Tester.Attach(run.SettingsFromOptions());
    if (!run.ModuleAnswers())
        return ExitFailure;
    run.Out() << FormatVolts(run.Tester.SetOutputCount(count)) << '\n' << std::flush;
    return Written(run) ? ExitSuccess : ExitFailure;
}

int RunReset(TCliRun& run) {
    run.Tester.Attach(run.SettingsFromOptions());
    if (!run.ModuleAnswers())
        return ExitFailure;
    run.Out() << run.Tester.Reset() << '\n' << std::flush;
    return Written(run) ? ExitSuccess : ExitFailure;
}
