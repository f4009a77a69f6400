// The loopback self-test's sweep and judgement.
#include "SelfTest.h"

#include "Module.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Across each range, closer together round 0 V so that a gain error of up to 25 times still leaves
// points within the input range to measure it by. Output count 0 is left out: its voltage is half
// an input count beyond the input range at every range.
constexpr std::array<std::uint16_t, 21> SweepCounts = {1,    256,  512,  768,  1024, 1280, 1536,
                                                       1792, 1984, 2032, 2048, 2064, 2112, 2304,
                                                       2560, 2816, 3072, 3328, 3584, 3840, 4095};

// The largest departure of the fitted gain from 1 that still counts as the right range; the range
// scales differ by 2.5 times at least.
constexpr double GainSlack = 0.05;
// Input B is taken not to follow the output when what it reads spans less than this share of what
// the output spans; the smallest gain two wrong range bits can give is 0.4 V / 10 V = 0.04.
constexpr double NoFollowShare = 0.02;

// Every register read the same byte: the data lines do not move, whatever the module drives.
bool SameByteEverywhere(const TInputReading& reading) {
    const std::uint8_t id = reading.IdByte;
    return (reading.Count & 0xFF) == id && (reading.Count >> 8) == (id & InputCountHighMask) &&
           reading.Positive == ((id & InputPositiveBit) != 0) &&
           reading.Overrange == ((id & InputOverrangeBit) != 0);
}

void Judge(TSelfTestRange& result, double tolerance) {
    const double countVolts = InputCountVolts(result.Range);
    double products = 0.0;
    double squares = 0.0;
    double measuredLow = 0.0;
    double measuredHigh = 0.0;
    double expectedLow = 0.0;
    double expectedHigh = 0.0;
    int fitted = 0;
    int overrange = 0;
    std::uint16_t firstOverrange = 0;
    std::uint16_t worstAt = 0;
    for (const TSelfTestPoint& point : result.Points) {
        if (point.Reading.Overrange) {
            if (overrange++ == 0)
                firstOverrange = point.OutputCount;
            continue;
        }
        const double error = std::fabs(point.Reading.Volts - point.Expected) / countVolts;
        if (!result.Measured || error > result.WorstCounts) {
            result.WorstCounts = error;
            worstAt = point.OutputCount;
        }
        if (!result.Measured) {
            measuredLow = measuredHigh = point.Reading.Volts;
            expectedLow = expectedHigh = point.Expected;
        }
        measuredLow = std::min(measuredLow, point.Reading.Volts);
        measuredHigh = std::max(measuredHigh, point.Reading.Volts);
        expectedLow = std::min(expectedLow, point.Expected);
        expectedHigh = std::max(expectedHigh, point.Expected);
        result.Measured = true;
        if (point.Expected != 0.0) {
            products += point.Reading.Volts * point.Expected;
            squares += point.Expected * point.Expected;
            ++fitted;
        }
    }
    const auto points = std::to_string(result.Points.size());
    if (fitted < 2) {
        result.Reason = "input B is over its range at " + std::to_string(overrange) + " of " +
                        points + " points: an output or input range bit does not take effect";
        return;
    }
    const double gain = products / squares;
    if (measuredHigh - measuredLow < NoFollowShare * (expectedHigh - expectedLow))
        result.Reason =
            "input B does not follow the output: no loopback from the output to input B";
    else if (gain < 0.0)
        result.Reason = "input B reads the output voltage inverted";
    else if (std::fabs(gain - 1.0) > GainSlack)
        result.Reason = "input B reads " + FixedText(gain, 2) +
                        " times the output voltage: an output or input range bit does not take "
                        "effect";
    else if (overrange > 0)
        result.Reason =
            "input B is over its range at output count " + FormatInteger(firstOverrange);
    else if (result.WorstCounts > tolerance)
        result.Reason = "error of " + FixedText(result.WorstCounts, 1) +
                        " counts at output count " + FormatInteger(worstAt) + ", beyond " +
                        FixedText(tolerance, 1);
}

} // namespace

TSelfTestVerdict RunSelfTest(TTester& tester, double toleranceCounts) {
    TSelfTestVerdict verdict;
    verdict.Tolerance = toleranceCounts;
    const std::string where = tester.Where();

    const TInputReading first = tester.Measure();
    if (first.IdByte != ModuleIdByte) {
        const std::string id = FormatInteger(first.IdByte);
        verdict.Outcome = TSelfTestOutcome::NoModule;
        if (SameByteEverywhere(first) && first.IdByte == 0xFF)
            verdict.Reason = "no module answers at " + where +
                             ": every register reads 255, nothing drives the data lines";
        else if (SameByteEverywhere(first))
            verdict.Reason =
                "data lines stuck at " + id + ": every register at " + where + " reads " + id;
        else
            verdict.Reason =
                "no module answers at " + where + ": identification byte " + id + ", not 244";
        verdict.Summary = "FAIL: " + verdict.Reason;
        return verdict;
    }

    bool stuck = true;
    tester.SelectInput(InputB);
    for (std::uint8_t code = Range10V; code <= Range400mV; ++code) {
        const auto range = static_cast<TRange>(code);
        TSelfTestRange result;
        result.Range = range;
        tester.SelectDacRange(range);
        tester.SelectAdcRange(range);
        for (const std::uint16_t count : SweepCounts) {
            tester.SetOutputCount(count);
            // The first reading may still hold a conversion made before the output settled.
            tester.Measure();
            const TInputReading reading = tester.Measure();
            stuck = stuck && SameByteEverywhere(reading) && reading.IdByte == first.IdByte;
            result.Points.push_back(
                {count, static_cast<double>(OutputVolts(count, RangeScale[range])), reading});
        }
        Judge(result, toleranceCounts);
        verdict.Ranges.push_back(std::move(result));
    }
    // Back to the defaults, so the module is not left at the last point of the sweep.
    tester.Reset();

    if (stuck) {
        const std::string id = FormatInteger(first.IdByte);
        verdict.Outcome = TSelfTestOutcome::LinesStuck;
        verdict.Reason =
            "data lines stuck at " + id + ": every register at " + where + " reads " + id;
        verdict.Summary = "FAIL: " + verdict.Reason;
        return verdict;
    }

    int failed = 0;
    for (const TSelfTestRange& result : verdict.Ranges)
        if (!result.Passed() && failed++ == 0)
            verdict.Reason = RangeCaption(result.Range) + ": " + result.Reason;
    if (failed == 0) {
        verdict.Outcome = TSelfTestOutcome::Pass;
        verdict.Summary = "PASS: input B follows the output within " +
                          FixedText(toleranceCounts, 1) + " counts at every range";
    } else {
        verdict.Outcome = TSelfTestOutcome::Fail;
        if (failed > 1)
            verdict.Reason += " (and " + std::to_string(failed - 1) + " more)";
        verdict.Summary = "FAIL: " + verdict.Reason;
    }
    return verdict;
}
