#pragma once

// The device's command table: each row a header pattern as the manual writes it, its handler, the
// number of parameters it takes and what it does to a run of samples another connection started.
// The manual (docs/scpi.md) documents every row, and every command it documents is a row: a test
// holds the two equal.

#include "ScpiCall.h"

#include <cstddef>
#include <span>

namespace Scpi {

// What a command does to a run of samples that another connection started.
enum class TRunUse {
    Any,      // reads the run's data or a setting, or leaves the module as it is
    Disturbs, // changes a setting: refused during another's run, applied to a yielding one
    TakesBus  // takes the bus for itself: refused during another's run, ends a yielding one
};

struct TCommand {
    const char* Pattern;
    std::size_t MinParameters;
    std::size_t MaxParameters;
    THandler Handler;
    TRunUse Run = TRunUse::Any;
};

// The rows in the order they are matched: a header runs the first whose pattern it fits with the
// same query mark.
std::span<const TCommand> Commands();

} // namespace Scpi
