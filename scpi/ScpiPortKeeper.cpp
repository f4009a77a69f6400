#include "ScpiPortKeeper.h"

#include <ostream>

// The owner is this object's first base, made before the keeper that is given it.
TScpiPortKeeper::TScpiPortKeeper(TTester& tester, std::ostream& log)
    : TPortKeeper(tester, *this), Tester(tester), Log(log) {}

void TScpiPortKeeper::PortWaiting(const std::string& why) {
    Log << why << '\n' << std::flush;
}

void TScpiPortKeeper::PortLost(const std::string& why) {
    Log << why << '\n' << std::flush;
}

void TScpiPortKeeper::PortTaken(const std::string& port) {
    const std::string where = Tester.Where();
    // The instrument starts from its reset state, as after *RST; the module only when one
    // answers, and otherwise every command that needs it says so until one does.
    if (Tester.CheckModule().Answers) {
        Tester.SelectSettings({});
        Tester.Reset();
        Log << port << " taken: module at " << where << " reset; serving\n";
    } else {
        Log << port << " taken: no module answers at " << where
            << "; serving, and commands report error 201 until one does\n";
    }
    Log << std::flush;
}

void TScpiPortKeeper::PortSwitched(const std::string& port, platform::Lpt before) {
    Log << port << " taken in place of " << platform::NameOf(before) << "; serving\n" << std::flush;
}
