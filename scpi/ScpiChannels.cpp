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

// The addresses a scan of the bus looks at, which a range steps over: modules are strapped to
// multiples of 4 up to 248 (the tester's scan keeps the same two numbers for its candidates).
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

// A channel by its number, or why no channel has it.
std::optional<TScpiChannel> ChannelOf(unsigned long number, TScpiChannelList& refusal) {
    const unsigned long address = number / 10;
    const unsigned long slot = number % 10;
    if (address > MaxAddress) {
        refusal = Refused(ScpiError::DataOutOfRange,
                          "channel " + NumberText(number) + ": module addresses are 0 to 255");
        return std::nullopt;
    }
    if (slot < 1 || slot > 3) {
        refusal = Refused(ScpiError::IllegalParameterValue,
                          "channel " + NumberText(number) +
                              ": a module's channels end in 1 (input A), 2 (input B) or 3 (its "
                              "output)");
        return std::nullopt;
    }
    TScpiChannel channel{static_cast<std::uint8_t>(address), std::nullopt};
    if (slot != 3)
        channel.Input = slot == 1 ? InputA : InputB;
    return channel;
}

std::string NameOf(const TScpiChannel& channel) {
    return channel.IsOutput() ? NumberText(static_cast<unsigned long>(channel.Number()))
                              : NumberText(static_cast<unsigned long>(channel.Number())) + " (" +
                                    ChannelName(channel.Address, *channel.Input) + ")";
}

// Adds a channel, or says why the list cannot take it.
bool Add(TScpiChannelList& list, const TScpiChannel& channel) {
    if (std::find(list.Channels.begin(), list.Channels.end(), channel) != list.Channels.end()) {
        list = Refused(ScpiError::IllegalParameterValue,
                       "channel " + NameOf(channel) + " is named twice: a list names each once");
        return false;
    }
    if (list.Channels.size() >= MaxScpiListChannels) {
        list = Refused(ScpiError::TooMuchData,
                       "a list takes at most " + NumberText(MaxScpiListChannels) + " channels");
        return false;
    }
    list.Channels.push_back(channel);
    return true;
}

} // namespace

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
                                   "channel " + NameOf(end) +
                                       " is an output: an output is named alone, never in a range");
            if (*last < *first)
                return Refused(ScpiError::IllegalParameterValue,
                               "the range " + NumberText(*first) + ':' + NumberText(*last) +
                                   " runs downward: a range runs from its lower number up");
            // The inputs of the first address from the first channel on, those of every address a
            // scan looks at in between, and those of the last up to the last channel.
            for (unsigned address = from->Address; address <= to->Address; ++address) {
                const bool scanned = address % AddressStep == 0 && address <= LastScanAddress;
                if (address != from->Address && address != to->Address && !scanned)
                    continue;
                for (const TInput input : {InputA, InputB}) {
                    const TScpiChannel channel{static_cast<std::uint8_t>(address), input};
                    if (channel.Number() < from->Number() || channel.Number() > to->Number())
                        continue;
                    if (!Add(list, channel))
                        return list;
                }
            }
        } else if (!Add(list, *from)) {
            return list;
        }
        if (in.AtEnd())
            return list;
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
