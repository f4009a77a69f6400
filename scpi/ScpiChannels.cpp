// SCPI's channel lists: the numbers of a module's slot, ranges over module addresses, and the
// refusals of a bad list in the tester's words where the command line has the same fault.
#include "ScpiChannels.h"

#include "SampleText.h"
#include "ScpiParser.h"
#include "ScpiWire.h"

#include <algorithm>
#include <cctype>

namespace {

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// The addresses a scan of the bus looks at, which a range steps over and a channel must name:
// modules are strapped to multiples of 4 up to 248 (the tester's list keeps the same rule).
constexpr unsigned AddressStep = 4;
constexpr unsigned LastScanAddress = 248;
constexpr unsigned MaxAddress = 255;

struct TReader {
    std::string_view Text;
    std::size_t Position = 0;

    void SkipBlanks() {
        while (Position < Text.size() && IsBlank(Text[Position]))
            ++Position;
    }
    bool At(char c) {
        SkipBlanks();
        return Position < Text.size() && Text[Position] == c;
    }
    bool AtEnd() {
        SkipBlanks();
        return Position >= Text.size();
    }
    // A channel number's digits; nothing when none stand here. A number too long for any channel
    // is kept as one too large, whatever its digits.
    std::optional<unsigned long> Number() {
        SkipBlanks();
        unsigned long value = 0;
        const std::size_t start = Position;
        while (Position < Text.size() && std::isdigit(static_cast<unsigned char>(Text[Position]))) {
            value = std::min<unsigned long>(
                value * 10 + static_cast<unsigned>(Text[Position] - '0'), 1000000UL);
            ++Position;
        }
        if (Position == start)
            return std::nullopt;
        return value;
    }
};

TScpiChannelList Refused(int code, std::string problem) {
    return {{}, code, std::move(problem)};
}

std::string NumberText(unsigned long number) {
    return std::to_string(number);
}

// A channel by its number, or why no channel has it: the address's faults in the command line's
// words, with the channel as it was written.
std::optional<TScpiChannel> ChannelOf(unsigned long number, TScpiChannelList& refusal) {
    const unsigned long address = number / 10;
    const unsigned long slot = number % 10;
    const std::string written =
        "the channel '" + NumberText(number) + "' has the address " + NumberText(address);
    if (address > MaxAddress) {
        refusal = Refused(ScpiError::DataOutOfRange, written + ", over 255");
        return std::nullopt;
    }
    if (address % AddressStep != 0 || address > LastScanAddress) {
        refusal = Refused(ScpiError::IllegalParameterValue,
                          written + ", which is not a module address (0, 4, 8 ... 248)");
        return std::nullopt;
    }
    if (slot < 1 || slot > 3) {
        refusal = Refused(ScpiError::IllegalParameterValue,
                          "the channel '" + NumberText(number) + "' is no channel of module " +
                              NumberText(address) +
                              ": its channels end in 1 (input A), 2 (input B) and 3 (its output)");
        return std::nullopt;
    }
    TScpiChannel channel{static_cast<std::uint8_t>(address), std::nullopt};
    if (slot != 3)
        channel.Input = slot == 1 ? InputA : InputB;
    return channel;
}

// Every channel of a full bus: its inputs and each module's output.
constexpr std::size_t MaxListChannels = MaxScanChannels + MaxScanChannels / 2;

// Adds a channel; false once the list holds more than a list without a repeat can (the reading
// stops there, so that no list costs more, and Checked says why).
bool Add(TScpiChannelList& list, const TScpiChannel& channel) {
    list.Channels.push_back(channel);
    return list.Channels.size() <= MaxListChannels;
}

// The command line's form of a list's inputs, "144A,48B", which the tester's own list reads.
std::string CommandLineText(const std::vector<TScpiChannel>& channels) {
    std::string text;
    for (const TScpiChannel& channel : channels)
        if (!channel.IsOutput())
            text += (text.empty() ? "" : ",") + ChannelName(channel.Address, *channel.Input);
    return text;
}

// Channels named twice and more inputs than a full bus has: the faults the command line's list
// has too, found by the tester's own reading of it, in its order and its words. Outputs, which
// the command line has not, are held to the same rule in the same words.
TScpiChannelList Checked(TScpiChannelList list) {
    const std::size_t inputs = static_cast<std::size_t>(
        std::count_if(list.Channels.begin(), list.Channels.end(),
                      [](const TScpiChannel& c) { return !c.IsOutput(); }));
    if (inputs > 0) {
        const TChannelList read = ParseChannelList(CommandLineText(list.Channels), Range10V);
        if (!read.Problem.empty())
            return Refused(inputs > MaxScanChannels ? ScpiError::TooMuchData
                                                    : ScpiError::IllegalParameterValue,
                           read.Problem);
    }
    std::size_t number = 0;
    std::vector<std::size_t> outputs;
    for (const TScpiChannel& channel : list.Channels) {
        if (!channel.IsOutput())
            continue;
        ++number;
        for (std::size_t before = 0; before < outputs.size(); ++before)
            if (list.Channels[outputs[before]] == channel)
                return Refused(ScpiError::IllegalParameterValue,
                               "the channel " +
                                   NumberText(static_cast<unsigned long>(channel.Number())) +
                                   " is named twice, as outputs " + NumberText(before + 1) +
                                   " and " + NumberText(number) + " of the list");
        outputs.push_back(static_cast<std::size_t>(&channel - list.Channels.data()));
    }
    return list;
}

} // namespace

std::vector<TChannel> TesterChannels(const std::vector<TScpiChannel>& channels) {
    std::vector<TChannel> converted;
    converted.reserve(channels.size());
    for (const TScpiChannel& channel : channels)
        converted.push_back({channel.Address, channel.Input.value_or(InputA), Range10V});
    return converted;
}

long TScpiChannel::Number() const {
    return IsOutput() ? ScpiWire::OutputChannel(Address) : ScpiWire::InputChannel(Address, *Input);
}

TScpiChannelList ParseScpiChannelList(std::string_view expression) {
    constexpr const char* Form =
        "a channel list is (@...) of channel numbers and ranges a:b, separated by ','";
    TReader in{expression};
    if (!in.At('@'))
        return Refused(ScpiError::InvalidExpression, Form);
    ++in.Position;
    TScpiChannelList list;
    if (in.AtEnd())
        return list; // (@): no channel
    for (;;) {
        const auto first = in.Number();
        if (!first)
            return Refused(ScpiError::InvalidExpression, Form);
        TScpiChannelList refusal;
        const auto from = ChannelOf(*first, refusal);
        if (!from)
            return refusal;
        if (in.At(':')) {
            ++in.Position;
            const auto last = in.Number();
            if (!last)
                return Refused(ScpiError::InvalidExpression, Form);
            const auto to = ChannelOf(*last, refusal);
            if (!to)
                return refusal;
            for (const TScpiChannel& end : {*from, *to})
                if (end.IsOutput())
                    return Refused(ScpiError::IllegalParameterValue,
                                   "the channel " +
                                       NumberText(static_cast<unsigned long>(end.Number())) +
                                       " is an output: an output is named alone, never in a range");
            if (*last < *first)
                return Refused(ScpiError::IllegalParameterValue,
                               "the range " + NumberText(*first) + ':' + NumberText(*last) +
                                   " runs downward: a range runs from its lower number up");
            // The inputs of the first address from the first channel on, those of every module
            // address in between, and those of the last up to the last channel.
            for (unsigned address = from->Address; address <= to->Address; address += AddressStep) {
                for (const TInput input : {InputA, InputB}) {
                    const TScpiChannel channel{static_cast<std::uint8_t>(address), input};
                    if (channel.Number() < from->Number() || channel.Number() > to->Number())
                        continue;
                    if (!Add(list, channel))
                        return Checked(std::move(list));
                }
            }
        } else if (!Add(list, *from)) {
            return Checked(std::move(list));
        }
        if (in.AtEnd())
            return Checked(std::move(list));
        if (!in.At(','))
            return Refused(ScpiError::InvalidExpression, Form);
        ++in.Position;
    }
}

std::string FormatScpiChannelList(const std::vector<TScpiChannel>& channels) {
    std::vector<long> numbers;
    numbers.reserve(channels.size());
    for (const TScpiChannel& channel : channels)
        numbers.push_back(channel.Number());
    return ScpiWire::ChannelListText(numbers);
}
