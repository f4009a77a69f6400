#pragma once

// The one printer port the server serves: held alone, so that the other stays free for other
// programs, and waited for while it cannot be had (another program holds it, no driver is loaded,
// an adapter is unplugged), with tries from the server's poll loop that back off from half a
// second to ten seconds apart. While taken it is checked every second, without a register access,
// so that a port that goes away is given back and waited for again. Each change of state is one
// line in the log, never each try; commands that need the module meanwhile get the same text.

#include "Lpt.h"
#include "Tester.h"

#include <iosfwd>
#include <optional>
#include <string>

class TPortKeeper {
public:
    static constexpr double FirstRetry = 0.5;    // seconds after a try that found a new reason
    static constexpr double LongestRetry = 10.0; // the back-off doubles up to this
    static constexpr double CheckInterval = 1.0; // between two checks of the port taken

    // The tester points at the port to serve; nothing is tried before the first Step.
    TPortKeeper(TTester& tester, std::ostream& log);
    ~TPortKeeper();
    TPortKeeper(const TPortKeeper&) = delete;
    TPortKeeper& operator=(const TPortKeeper&) = delete;

    // Does what is due by now (the first call always is): a try of the port while it is not
    // taken, a check while it is. A port taken after a wait has its module put into the reset
    // state, as *RST leaves it, when a module answers there. Returns whether the port was lost.
    bool Step(double now);
    // When the next try or check is due, on the clock Step is given.
    std::optional<double> NextDue() const;
    bool Taken() const { return State == TState::Taken; }
    // Why the module cannot be reached, as the log said it ("waiting for LPT1 (/dev/parport0):
    // busy, ..."); empty while the port is taken.
    const std::string& Reason() const { return Why; }

    // Serves another port from now on. While a port is taken, it is kept until the new one is
    // taken beside it, and kept instead of it when the new one cannot be: then the reason is
    // returned and nothing changes. That switch makes no register access, as a change of address
    // makes none: the module there keeps its settings. While nothing is taken, the new port is
    // served as at the start: tried at once, waited for, and its module reset when taken.
    std::string Switch(platform::Lpt port, double now);
    // Gives the port back, at the end.
    void Release();

private:
    enum class TState { Untried, Waiting, Taken };
    void Try(double now);
    void Check(double now);
    // "LPT1 (/dev/parport0)", or "LPT1" where the backend names no device.
    std::string PortText() const;

    TTester& Tester;
    std::ostream& Log;
    TState State = TState::Untried;
    std::string Why;
    double Due = 0.0;
    double Delay = FirstRetry;
};
