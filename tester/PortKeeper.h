#pragma once

// The one printer port a program uses, held alone so that the other stays free for other
// programs, and waited for while it cannot be had (another program holds it, no driver is loaded,
// an adapter is unplugged), with tries that back off from half a second to ten seconds apart. While
// taken it is checked every second, without a register access, so that a port that goes away is
// given back and waited for again. The keeper words each change of state once, never each try,
// and tells the program it keeps the port for (its owner), which says it where it says things (the
// server's log, the live view's status line) and makes of a take what it needs: its own first
// register accesses. The caller steps it from its own loop, on a clock of its own; nothing here
// sleeps or locks.

#include "Lpt.h"
#include "Tester.h"

#include <optional>
#include <string>

class TPortKeeper {
public:
    static constexpr double FirstRetry = 0.5;    // seconds after a try that found a new reason
    static constexpr double LongestRetry = 10.0; // the back-off doubles up to this
    static constexpr double CheckInterval = 1.0; // between two checks of the port taken

    // The program the port is kept for. Each call is one change of state, made from Step or
    // Switch on the caller's thread; the port is named as the reasons name it ("LPT1
    // (/dev/parport0)", or "LPT1" where the backend names no device).
    class TOwner {
    public:
        virtual ~TOwner() = default;
        // Not taken, for a new reason ("waiting for LPT1 (/dev/parport0): busy, ..."); a try that
        // finds the same reason again says nothing.
        virtual void PortWaiting(const std::string& why) = 0;
        // Gone while taken ("lost LPT1 (/dev/parport0): ..."): already given back, and waited for
        // from now on.
        virtual void PortLost(const std::string& why) = 0;
        // Just taken, at the start, after a wait or after a loss: no register access has been
        // made; whatever the module needs first is the owner's to send.
        virtual void PortTaken(const std::string& port) = 0;
        // Taken in place of the port kept before (Switch), with no register access: the module
        // there keeps its settings, as after a change of address. Only an owner that switches
        // hears of it.
        virtual void PortSwitched(const std::string& /*port*/, platform::Lpt /*before*/) {}
    };

    // The tester points at the port to keep; nothing is tried before the first Step.
    TPortKeeper(TTester& tester, TOwner& owner);
    ~TPortKeeper();
    TPortKeeper(const TPortKeeper&) = delete;
    TPortKeeper& operator=(const TPortKeeper&) = delete;

    // Does what is due by now (the first call always is): a try of the port while it is not
    // taken, a check while it is. Returns whether the port was lost.
    bool Step(double now);
    // A check of the port taken, at once rather than when due: for a caller whose transfers just
    // gave what no module gives (a pulled adapter's port reads 0), to tell a lost port from a lost
    // module. Returns whether the port was lost; nothing is done while it is not taken.
    bool CheckNow(double now);
    // When the next try or check is due, on the clock Step is given.
    std::optional<double> NextDue() const;
    bool Taken() const { return State == TState::Taken; }
    // Why the module cannot be reached, as the owner was told it ("waiting for LPT1
    // (/dev/parport0): busy, ...", or "lost ..." until the next try); empty while the port is
    // taken and before the first try.
    const std::string& Reason() const { return Why; }

    // Keeps another port from now on. While a port is taken, it is kept until the new one is
    // taken beside it, and kept instead of it when the new one cannot be: then the reason is
    // returned and nothing changes. That switch makes no register access, as a change of address
    // makes none. While nothing is taken, the new port is kept as at the start: tried at once,
    // and waited for.
    std::string Switch(platform::Lpt port, double now);
    // Gives the port back, at the end.
    void Release();

private:
    enum class TState { Untried, Waiting, Taken };
    void Try(double now);
    void Check(double now);
    std::string PortText() const;

    TTester& Tester;
    TOwner& Owner;
    TState State = TState::Untried;
    std::string Why;
    double Due = 0.0;
    double Delay = FirstRetry;
};
