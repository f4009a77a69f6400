#pragma once

// Channels and scan lists: a module address and one of its inputs, each with its own input
// range, visited in order by a run that steps whole scans.

#include "Vocabulary.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TChannel {
    std::uint8_t Address = DefaultModuleAddress;
    TInput Input = InputA;
    TRange Range = Range10V;

    friend bool operator==(const TChannel&, const TChannel&) = default;
};

// Every input of a full bus: 63 module addresses (0, 4, ... 248), two inputs each.
constexpr std::size_t MaxScanChannels = 126;

// A channel's name in files and texts: the address in decimal and the input, "144A".
std::string ChannelName(std::uint8_t address, TInput input);
std::string ChannelName(const TChannel& channel);

// A scan list read from a text, or the one sentence that says why it was refused (then no
// channel): every program words a bad list the same way.
struct TChannelList {
    std::vector<TChannel> Channels;
    std::string Problem;
};

// "144A,144B:4,48A:0.4": channels as the command line writes them, each with the range
// --in-range takes after ":", defaultRange where none is given.
TChannelList ParseChannelList(const std::string& text, TRange defaultRange);
