#include "PortKeeper.h"

#include <algorithm>

TPortKeeper::TPortKeeper(TTester& tester, TOwner& owner) : Tester(tester), Owner(owner) {}

TPortKeeper::~TPortKeeper() {
    Release();
}

bool TPortKeeper::Step(double now) {
    if (State != TState::Untried && now < Due)
        return false;
    if (State == TState::Taken) {
        Check(now);
        return State != TState::Taken;
    }
    Try(now);
    return false;
}

bool TPortKeeper::CheckNow(double now) {
    if (State != TState::Taken)
        return false;
    Check(now);
    return State != TState::Taken;
}

std::optional<double> TPortKeeper::NextDue() const {
    if (State == TState::Untried)
        return 0.0;
    return Due;
}

void TPortKeeper::Try(double now) {
    if (Tester.OpenPortAlone()) {
        State = TState::Taken;
        Why.clear();
        Delay = FirstRetry;
        Due = now + CheckInterval;
        Owner.PortTaken(PortText());
        return;
    }
    std::string problem = Tester.PortProblem();
    if (problem.empty())
        problem = std::string(platform::NameOf(Tester.Port())) + ": it cannot be opened";
    const std::string why = "waiting for " + problem;
    // A new reason is a change of state: said once, and tried again soon, since whatever
    // changed may soon change again. The same reason again is said no more, and tried later.
    State = TState::Waiting;
    if (why != Why) {
        Why = why;
        Delay = FirstRetry;
        Due = now + Delay;
        Owner.PortWaiting(Why);
        return;
    }
    Delay = std::min(Delay * 2.0, LongestRetry);
    Due = now + Delay;
}

void TPortKeeper::Check(double now) {
    if (Tester.OpenPortAlone()) {
        Due = now + CheckInterval;
        return;
    }
    // Gone while held: the backend has given it back already; so does the driver object now.
    std::string problem = Tester.PortProblem();
    if (problem.empty())
        problem = PortText() + ": it no longer reaches the port";
    Tester.Detach();
    State = TState::Waiting;
    Why = "lost " + problem;
    Delay = FirstRetry;
    Due = now + Delay;
    Owner.PortLost(Why);
}

std::string TPortKeeper::Switch(platform::Lpt port, double now) {
    const platform::Lpt served = Tester.Port();
    if (port == served)
        return {};
    if (State == TState::Taken) {
        if (const std::string problem = Tester.SwitchPortAlone(port); !problem.empty())
            return problem + "; " + platform::NameOf(served) + " is kept";
        Due = now + CheckInterval;
        Owner.PortSwitched(PortText(), served);
        return {};
    }
    Tester.Detach();
    Tester.UsePort(port);
    State = TState::Untried;
    Why.clear();
    Try(now);
    return {};
}

void TPortKeeper::Release() {
    Tester.Detach();
    State = TState::Untried;
}

std::string TPortKeeper::PortText() const {
    const std::string device = Tester.PortDevice();
    const std::string name = platform::NameOf(Tester.Port());
    return device.empty() ? name : name + " (" + device + ")";
}
