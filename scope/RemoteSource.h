#pragma once

// The samples of a running korvan12-scpi, for when the bench's service holds the port: its runs
// of samples in the background (SAMP:COUN, SAMP:TIM, INIT), taken as they come with
// DATA:REMove:TIMed?, so that every sample keeps the time the server took it at. A run is at most
// 100,000 samples; the next starts when one ends, and the time between is a gap if it is one.

#include "ScpiClient.h"
#include "Source.h"

#include <cstdint>
#include <string>

class TRemoteSource : public TScopeSource {
public:
    // where: HOST[:PORT]; control: the input, input range and output range the view starts with.
    TRemoteSource(std::string where, std::uint8_t control, double interval,
                  long runSamples = MaxRunSamples);
    ~TRemoteSource() override;

    static constexpr long MaxRunSamples = 100000;

private:
    void Body() override;
    bool Reach();
    void Apply(const TScopeCommand& command);
    bool StartRun();
    bool Poll();
    void Lose(const std::string& why);
    void TakeOutput();

    std::string Where;
    std::string Module; // "LPT1 address 144", as the server names it
    std::uint8_t Control;
    double Interval;
    long RunSamples;
    TScpiClient Client;
    TSourceStatus::TState Phase = TSourceStatus::TState::Starting;
    bool WantRun = false;
    bool RunGoing = false;
    double RunOrigin = 0.0;   // the view's time of the server's run start
    double Previous = -1e300; // the view's time of the last sample
    bool GapNext = false;
    double NextTry = 0.0;
};
