#pragma once

// One reader of every program's command line. A program (or one of korvan12-cli's commands)
// declares the options it takes as a table; the reader splits the words into options and values
// the same way for each, calls each option's Take in the order given, and words a wrong command
// line in the one way the program has always worded it. The module options are one such table
// that the programs include.

#include "ModuleOptions.h"

#include <functional>
#include <string>
#include <vector>

// One option of a table.
struct TOption {
    std::string Name;  // "--port"
    std::string Alias; // another spelling, "-h" for "--help"; empty for none
    bool TakesValue = false;
    // Receives the value ("" for an option without one); throws TUsageError for a value it
    // refuses. Called again for each repetition: the option decides whether the last one counts
    // or every one does.
    std::function<void(const std::string& value)> Take;
};

using TOptionTable = std::vector<TOption>;

// How a program's command line reads beyond its table.
struct TOptionGrammar {
    // Whether "--flag=value" on an option without a value is refused ("--flag takes no value",
    // also for a name the table lacks) or the value is dropped.
    bool RefuseFlagValue = true;
    // Whether words that are no option are the program's arguments, with "--" ending the options
    // and a lone "-" a word; otherwise every word must be an option of the table.
    bool TakesArguments = false;
    // How a word the table lacks is refused: this, then the word in quotes.
    std::string Unknown = "unknown option or argument";
};

// Reads arguments against table: "--name value" and "--name=value" for an option with a value
// ("--name needs a value" when none follows), "--name" for one without. Returns the words that are
// no option, in order (always none unless grammar.TakesArguments). Throws TUsageError at the first
// word that is wrong, after the options before it were taken.
std::vector<std::string> ReadOptions(const std::vector<std::string>& arguments,
                                     const TOptionTable& table, const TOptionGrammar& grammar);

// --sim, --sim-modules, --port and --address into options, with the checks of ModuleOptions.h.
TOptionTable ModuleOptionTable(TModuleOptions& options);

// table followed by more.
TOptionTable Joined(TOptionTable table, const TOptionTable& more);
