#pragma once

// What every front end says to the tester and hears from it: the module's terms (ranges, inputs,
// readings, limits, the texts of its numbers) and its settings as a value. The registers, the
// control byte and the bus stay inside the tester.

#include "ModuleTerms.h"

// What a program sets on a module: the input read, the input range and the output range. The
// tester turns it into the control byte; no front end composes one.
struct TModuleSettings {
    TInput Input = InputA;
    TRange InputRange = Range10V;
    TRange OutputRange = Range10V;

    friend bool operator==(const TModuleSettings&, const TModuleSettings&) = default;
};
