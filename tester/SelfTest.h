#pragma once

// The loopback self-test: the output wired to input B, each range swept and read back. It runs on
// the tester and gives a verdict as data; each program words and draws it in its own way.

#include "Tester.h"

#include <cstdint>
#include <string>
#include <vector>

struct TSelfTestPoint {
    std::uint16_t OutputCount;
    double Expected; // volts, the output's voltage at this count
    TInputReading Reading;
};

struct TSelfTestRange {
    TRange Range = Range10V;
    std::vector<TSelfTestPoint> Points;
    double WorstCounts = 0.0; // the largest error in input counts over the points measured
    bool Measured = false;    // at least one point within the input range
    std::string Reason;       // why the range fails; empty: it passes
    bool Passed() const { return Reason.empty(); }
};

enum class TSelfTestOutcome {
    Pass,
    Fail,       // the sweep ran and at least one range failed
    NoModule,   // nothing was swept: no module answers
    LinesStuck, // the sweep ran, yet every register read the same byte
};

struct TSelfTestVerdict {
    TSelfTestOutcome Outcome = TSelfTestOutcome::Fail;
    double Tolerance = 0.0; // input counts
    // Why it did not pass, in one line ("10 V: error of ... (and 2 more)", "no module answers at
    // ..."); empty when it passed.
    std::string Reason;
    // "PASS: ..." or "FAIL: " and the reason: the verdict's line.
    std::string Summary;
    // Every range swept, in range order; empty for NoModule.
    std::vector<TSelfTestRange> Ranges;
    bool Passed() const { return Outcome == TSelfTestOutcome::Pass; }
};

// The default tolerance, in input counts.
constexpr double SelfTestTolerance = 4.0;

// Sweeps each range with the output read back on input B, then resets the module. The tester must
// have its port open; the control byte it starts from is the caller's.
TSelfTestVerdict RunSelfTest(TTester& tester, double toleranceCounts = SelfTestTolerance);
