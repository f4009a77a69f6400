#pragma once

// SCPI's channel lists, "(@1441:1482,1443)": a module is a slot of three channels, ADDR*10+1 its
// input A, ADDR*10+2 its input B and ADDR*10+3 its output (module 144: 1441, 1442, 1443; module 0:
// 1, 2, 3). A range a:b runs upward over the numbers and takes the input channels of every module
// address between its ends (multiples of 4 up to 248, the addresses a scan looks at), as a
// multiplexer skips its output channels inside a scan; its ends must be inputs that exist, and an
// output is named alone. Pure functions over text: whether a module answers is the caller's to ask.

#include "Channels.h"
#include "Vocabulary.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TScpiChannel {
    std::uint8_t Address = DefaultModuleAddress;
    // Nothing: the module's output.
    std::optional<TInput> Input;

    bool IsOutput() const { return !Input.has_value(); }
    // ADDR*10+1, +2 or +3.
    long Number() const;
    friend bool operator==(const TScpiChannel&, const TScpiChannel&) = default;
};

// The channels of a list as the tester takes them (an output as its module's input A, for the
// check of its module).
std::vector<TChannel> TesterChannels(const std::vector<TScpiChannel>& channels);

// A list read from the inside of its parentheses ("@1441:1442"), or the standard's error code and
// the sentence that says why it was refused (then no channel): nothing of a bad list is taken.
struct TScpiChannelList {
    std::vector<TScpiChannel> Channels;
    int Error = 0;
    std::string Problem;
};

TScpiChannelList ParseScpiChannelList(std::string_view expression);

// "(@1441,1442)": a list as ROUT:SCAN? answers it, "(@)" for none.
std::string FormatScpiChannelList(const std::vector<TScpiChannel>& channels);
