#pragma once

// The server's port: the tester's keeper (PortKeeper.h) with what the server makes of it. Each
// change of state is a line in the server's log, and every command that needs the module meanwhile
// answers error 201 with the same text (ScpiInstrument asks the keeper); a port taken, at the start
// or after a wait, has its module put into the reset state, as *RST leaves it, when a module
// answers there.

#include "PortKeeper.h"
#include "Tester.h"

#include <functional>
#include <iosfwd>
#include <string>

class TScpiPortKeeper final : private TPortKeeper::TOwner, public TPortKeeper {
public:
    TScpiPortKeeper(TTester& tester, std::ostream& log);
    // Told at each take whether a module answered there (the monitoring's module_present).
    std::function<void(bool answers)> OnTaken;

private:
    void PortWaiting(const std::string& why) override;
    void PortLost(const std::string& why) override;
    void PortTaken(const std::string& port) override;
    void PortSwitched(const std::string& port, platform::Lpt before) override;

    TTester& Tester;
    std::ostream& Log;
};
