#include "Channels.h"

#include <cstddef>

namespace {

// Modules are strapped to multiples of 4 up to 248, as the scan for modules looks for them.
constexpr unsigned LastModuleAddress = 248;
constexpr unsigned ModuleAddressStep = 4;

constexpr const char* ChannelForm =
    "write the module address in decimal, then A or B, then optionally ':' and a range, as in "
    "144A or 48B:0.4";

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// One item of a list; on a refusal its sentence in problem.
bool ParseChannel(const std::string& item, TRange defaultRange, TChannel& channel,
                  std::string& problem) {
    std::size_t digits = 0;
    while (digits < item.size() && IsDigit(item[digits]))
        ++digits;
    if (digits == 0) {
        problem = Quoted(item) + " is not a channel: " + ChannelForm;
        return false;
    }
    // Read digit by digit, stopping past 255, so that no length of digits overflows.
    unsigned address = 0;
    for (std::size_t i = 0; i < digits && address <= 255; ++i)
        address = address * 10 + static_cast<unsigned>(item[i] - '0');
    if (address > 255) {
        problem = "the channel " + Quoted(item) + " has the address " + item.substr(0, digits) +
                  ", over 255";
        return false;
    }
    if (address % ModuleAddressStep != 0 || address > LastModuleAddress) {
        problem = "the channel " + Quoted(item) + " has the address " + item.substr(0, digits) +
                  ", which is not a module address (0, 4, 8 ... 248)";
        return false;
    }
    const std::size_t colon = item.find(':', digits);
    const std::string input =
        item.substr(digits, colon == std::string::npos ? std::string::npos : colon - digits);
    if (input == "A" || input == "a") {
        channel.Input = InputA;
    } else if (input == "B" || input == "b") {
        channel.Input = InputB;
    } else {
        problem = input.empty() ? "the channel " + Quoted(item) + " names no input: " + ChannelForm
                                : "the channel " + Quoted(item) + " names the input " +
                                      Quoted(input) + "; a module's inputs are A and B";
        return false;
    }
    channel.Address = static_cast<std::uint8_t>(address);
    channel.Range = defaultRange;
    if (colon != std::string::npos) {
        const std::string range = item.substr(colon + 1);
        bool known = false;
        for (std::uint8_t code = Range10V; code <= Range400mV; ++code) {
            if (range == RangeVoltsText[code]) {
                channel.Range = static_cast<TRange>(code);
                known = true;
            }
        }
        if (!known) {
            problem = "the channel " + Quoted(item) + " has the range " + Quoted(range) +
                      "; a range is 10, 4, 1 or 0.4";
            return false;
        }
    }
    return true;
}

} // namespace

std::string ChannelName(const TChannel& channel) {
    return ChannelName(channel.Address, channel.Input);
}

TChannelList ParseChannelList(const std::string& text, TRange defaultRange) {
    TChannelList list;
    const auto refuse = [&list](std::string problem) {
        list.Channels.clear();
        list.Problem = std::move(problem);
        return list;
    };
    if (Trimmed(text).empty())
        return refuse("the channel list is empty: name at least one channel, as in 144A");
    std::size_t start = 0;
    for (std::size_t number = 1;; ++number) {
        const std::size_t comma = text.find(',', start);
        const std::string item = Trimmed(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // Past the limit every further channel would be a duplicate: the count is the fault.
        if (number > MaxScanChannels)
            return refuse("the channel list names more than " + std::to_string(MaxScanChannels) +
                          " channels, every input of a full bus");
        if (item.empty())
            return refuse("item " + std::to_string(number) + " of the channel list is empty");
        TChannel channel;
        std::string problem;
        if (!ParseChannel(item, defaultRange, channel, problem))
            return refuse(problem);
        for (std::size_t before = 0; before < list.Channels.size(); ++before) {
            const TChannel& other = list.Channels[before];
            if (other.Address == channel.Address && other.Input == channel.Input)
                return refuse("the channel " + ChannelName(channel) + " is named twice, as items " +
                              std::to_string(before + 1) + " and " + std::to_string(number) +
                              " of the list");
        }
        list.Channels.push_back(channel);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return list;
}
