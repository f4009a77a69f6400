#pragma once

// korvan12-scope's command line and its run: the module options every program takes, --connect,
// --help and --version; then the window on the chosen source until it closes.

#include "Channels.h"
#include "Options.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

struct TScopeOptions {
    TModuleOptions Module;
    // HOST[:PORT] of a running korvan12-scpi; nothing: this machine's port.
    std::optional<std::string> Connect;
    // --channels: the channels scanned, a trace each; empty: the one input the view has always
    // shown.
    std::vector<TChannel> Channels;
    bool Help = false;
    bool Version = false;
};

// Throws TUsageError for an option it does not know or a value an option refuses.
TScopeOptions ParseScopeOptions(const std::vector<std::string>& arguments);

extern const char* const ScopeHelp;

int RunScopeProgram(int argc, char** argv);
