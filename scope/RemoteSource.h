#pragma once

// The samples of a running korvan12-scpi, for when the bench's service holds the port. The view
// is a guest there: it follows whatever run goes (DATA:FOLLow?, which takes nothing from it),
// a test program's or another view's, with each reading's time, channel and range as the server
// took it; where none goes and the trace is to run, it starts a run of its own that gives way to
// any other client (INITiate:YIELd, with the channels shown when there are several, never the
// server's scan list), and it ends only that run (ABORt:YIELd). It sends a setting
// only when its user changes one. What the server answers is checked before use (numbers
// finite, within their stated bounds, the readings' numbers and times never going back); a
// server that answers otherwise is left, with the reason, and tried again later.

#include "ScpiClient.h"
#include "Source.h"

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

class TRemoteSource : public TScopeSource {
public:
    // where: HOST[:PORT]; settings: the input, input range and output range shown until the
    // server says its own; interval: of the view's own runs. Each change of what stands between
    // the view and the server is a line on log.
    TRemoteSource(std::string where, const TModuleSettings& settings, double interval,
                  long runSamples = MaxRunSamples, std::ostream& log = std::cerr);
    ~TRemoteSource() override;

    // Before the start: the channels shown, a trace each, of whatever run the server steps; the
    // readings of other channels are on none. Their ranges are those each reading was taken at.
    void ShowChannels(std::vector<TChannel> channels);

    static constexpr long MaxRunSamples = 100000;
    // A server that cannot be reached is tried again after these, doubling, as the port keeper
    // tries a port.
    static constexpr double FirstRetrySeconds = 0.5;
    static constexpr double LongestRetrySeconds = 10.0;
    // Readings asked for in one answer: the server's own largest.
    static constexpr long FollowedPiece = 4000;

private:
    void Body() override;
    bool Reach();
    void Apply(const TScopeCommand& command);
    // One answer of DATA:FOLLow?: its readings put, the view's own run started where none goes.
    // Nothing on a loss; else whether more wait.
    std::optional<bool> Follow();
    // Leaves the server: closes, says why (in the log once per change) and waits before the next
    // try, longer after each.
    void Lose(const std::string& why);
    // A server's answer that is not what was asked: left as a loss, with what it sent.
    void Refuse(const std::string& query, const std::string& answer, const std::string& why);
    void TakeOutput();
    // Shows the output an answer of OutputQuery names; false (and left) when it names none.
    bool ShowOutput(const std::string& answer);
    void Tell(const std::string& line);
    void Settle();

    std::string Where;
    std::ostream& Log;
    std::string Module; // "LPT1 address 144", as the server names it
    TModuleSettings Settings;
    double Interval;
    long RunSamples;
    std::vector<long> RunChannels; // what the view's own run scans; none: the server's input
    TScpiClient Client;
    TSourceStatus::TState Phase = TSourceStatus::TState::Starting;
    bool WantRun = false;
    bool OwnRun = false;      // the run the server steps is the view's own yielding one
    long long After = -1;     // the number of the last reading taken; -1: none yet on this link
    long long LastRun = -1;   // the run it was of
    double Offset = 0.0;      // the view's time less the server's
    double LastServer = 0.0;  // the server's time of the last reading on this link
    double Previous = -1e300; // the view's time of the last sample
    bool GapNext = false;
    double NextTry = 0.0;
    double RetryDelay = FirstRetrySeconds;
    std::string Told;     // the last trouble logged; empty once the server answers again
    bool Settled = false; // the server has answered as it should since the view reached it
};
