// korvan12-cli selftest: the tester's loopback self-test, printed as a table and drawn.
#include "SelfTest.h"

#include "CliCommands.h"
#include "Plot.h"

namespace {

std::string Column(std::string text, std::size_t width, bool right = false) {
    if (text.size() < width)
        text.insert(right ? 0 : text.size(), width - text.size(), ' ');
    return text;
}

} // namespace

int RunSelfTest(TCliRun& run) {
    const TCliOptions& options = run.Options;
    TTester& tester = run.Tester;
    tester.Attach(run.SettingsFromOptions());
    const TSelfTestVerdict verdict = RunSelfTest(tester, options.Tolerance);
    if (verdict.Outcome == TSelfTestOutcome::NoModule ||
        verdict.Outcome == TSelfTestOutcome::LinesStuck) {
        run.Out() << verdict.Summary << '\n' << std::flush;
        return ExitFailure;
    }

    std::string table = "range  points  worst [counts]  worst [V]  result\n";
    std::string reasons;
    for (const TSelfTestRange& result : verdict.Ranges) {
        const double countVolts = InputCountVolts(result.Range);
        table +=
            Column(RangeCaption(result.Range), 5) + "  " +
            Column(std::to_string(result.Points.size()), 6, true) + "  " +
            Column(result.Measured ? FixedText(result.WorstCounts, 1) : "-", 14, true) + "  " +
            Column(result.Measured ? FixedText(result.WorstCounts * countVolts, 5) : "-", 9, true) +
            "  " + (result.Passed() ? "PASS" : "FAIL") + '\n';
        if (!result.Passed())
            reasons += RangeCaption(result.Range) + ": " + result.Reason + '\n';
    }
    run.Out() << table << reasons << verdict.Summary << '\n' << std::flush;

    int status = verdict.Passed() ? ExitSuccess : ExitFailure;
    if (options.PlotPath) {
        TSelfTestPlot plot{"KORVAN-12 self-test, output to input B, " + run.Where(),
                           verdict.Summary,
                           verdict.Passed(),
                           options.Tolerance,
                           {}};
        for (const TSelfTestRange& result : verdict.Ranges) {
            const double countVolts = InputCountVolts(result.Range);
            TSelfTestPlotRange range{RangeCaption(result.Range),
                                     options.Tolerance * countVolts,
                                     countVolts,
                                     InputLimitVolts(result.Range),
                                     result.Passed(),
                                     {}};
            for (const TSelfTestPoint& point : result.Points)
                range.Points.push_back(
                    {point.Expected, point.Reading.Volts, point.Reading.Overrange});
            plot.Ranges.push_back(std::move(range));
        }
        const std::string error = DrawSelfTestPlot(*options.PlotPath, plot);
        if (!error.empty()) {
            run.Error(error);
            status = ExitFailure;
        }
    }
    return status;
}
