#pragma once

// One call of a command, as every handler of the command table gets it: the session and the
// instrument it runs on, its unit with the parameters, and where its response goes.

#include "ScpiInstrument.h"
#include "ScpiParser.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Scpi {

struct TCall {
    TScpiSession& Session;
    TScpiInstrument& Instrument;
    const TScpiUnit& Unit;
    std::string& Response;
    bool MessageAvailable;
    // Set by a command that cannot finish while the run of samples goes: it runs again, with the
    // rest of its message, once the run is over.
    bool& Wait;

    TTester& Tester() const { return Instrument.Tester; }
    const std::vector<TScpiParameter>& Parameters() const { return Unit.Parameters; }
    bool Has(std::size_t index) const { return index < Unit.Parameters.size(); }
    void Error(int code, const std::string& detail = {}) const { Session.PushError(code, detail); }
};

using THandler = void (*)(TCall&);

} // namespace Scpi
