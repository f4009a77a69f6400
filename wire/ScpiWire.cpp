// The SCPI wire's facts: endpoints, numbers as the wire writes them, the client's messages and the
// DATA:FOLLow? answer, formatted and parsed side by side.
#include "ScpiWire.h"

#include <charconv>
#include <cmath>

namespace ScpiWire {

namespace {

std::string Shortest(double value) {
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return {text.data(), end};
}

bool IsPort(const std::string& port) {
    return !port.empty() && port.size() <= 5 &&
           port.find_first_not_of("0123456789") == std::string::npos && std::stoul(port) <= 65535;
}

} // namespace

std::optional<TEndpoint> ParseEndpoint(const std::string& text, TPortRule rule) {
    const bool required = rule == TPortRule::Required;
    TEndpoint endpoint;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close != std::string::npos) {
            endpoint.Host = text.substr(1, close - 1);
            if (close + 1 < text.size() && text[close + 1] == ':')
                endpoint.Port = text.substr(close + 2);
            else if (required)
                return std::nullopt;
            else
                endpoint.Port = DefaultPort;
            if (required && (endpoint.Host.empty() || !IsPort(endpoint.Port)))
                return std::nullopt;
            return endpoint;
        }
        if (required)
            return std::nullopt;
    }
    const std::size_t colon = text.rfind(':');
    // No colon, or more than one without brackets (an IPv6 address alone): no port named.
    if (colon == std::string::npos || text.find(':') != colon) {
        if (required)
            return std::nullopt;
        return TEndpoint{text, DefaultPort};
    }
    endpoint.Host = text.substr(0, colon);
    endpoint.Port = text.substr(colon + 1);
    if (required && (endpoint.Host.empty() || !IsPort(endpoint.Port)))
        return std::nullopt;
    return endpoint;
}

std::string Nr1(long long value) {
    return std::to_string(value);
}

std::string Nr3(double value) {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::scientific, 6);
    std::string text(buffer.data(), result.ptr);
    for (char& c : text)
        if (c == 'e')
            c = 'E';
    return text;
}

std::string Fixed(double value, int decimals) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    return {buffer.data(), result.ptr};
}

std::vector<std::string_view> Fields(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= text.size(); ++at)
        if (at == text.size() || text[at] == ',' || text[at] == ';') {
            fields.push_back(text.substr(start, at - start));
            start = at + 1;
        }
    return fields;
}

std::optional<double> Number(std::string_view field) {
    double value = 0.0;
    const char* end = field.data() + field.size();
    const auto [next, error] = std::from_chars(field.data(), end, value);
    if (error != std::errc() || next != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<long long> Whole(std::string_view field, double least, double most) {
    const auto value = Number(field);
    if (!value || *value < least || *value > most || std::floor(*value) != *value)
        return std::nullopt;
    return static_cast<long long>(*value);
}

std::optional<int> RangeField(std::string_view field) {
    for (std::size_t range = 0; range < RangeTexts.size(); ++range)
        if (field == RangeTexts[range])
            return static_cast<int>(range);
    if (const auto volts = Number(field))
        for (std::size_t range = 0; range < RangeVolts.size(); ++range)
            if (std::fabs(*volts - RangeVolts[range]) < 1e-9)
                return static_cast<int>(range);
    return std::nullopt;
}

std::optional<int> InputField(std::string_view field) {
    for (std::size_t input = 0; input < InputTexts.size(); ++input)
        if (field == InputTexts[input])
            return static_cast<int>(input);
    return std::nullopt;
}

bool IsNoError(std::string_view errorAnswer) {
    return errorAnswer.substr(0, 2) == "0,";
}

std::string YieldingRunCommand(long samples, double interval, const std::vector<long>& channels) {
    std::string text = "INIT:YIEL " + std::to_string(samples) + "," + Shortest(interval);
    if (!channels.empty())
        text += "," + ChannelListText(channels);
    return text;
}

std::string SetInputCommand(int input) {
    return "INP " + std::string(InputTexts[static_cast<std::size_t>(input & 1)]);
}

std::string SetRangeCommand(int range) {
    return "VOLT:RANG " + std::string(RangeTexts[static_cast<std::size_t>(range & 3)]);
}

std::string SetOutputRangeCommand(int range) {
    return "SOUR:VOLT:RANG " + std::string(RangeTexts[static_cast<std::size_t>(range & 3)]);
}

std::string SetOutputCountCommand(unsigned count) {
    return "SOUR:COUN " + std::to_string(count);
}

std::string SetOutputVoltsCommand(double volts) {
    return "SOUR:VOLT " + Shortest(volts);
}

std::string ChannelListText(const std::vector<long>& channels) {
    std::string text = "(@";
    for (std::size_t i = 0; i < channels.size(); ++i)
        text += (i > 0 ? "," : "") + std::to_string(channels[i]);
    return text + ')';
}

std::string SetScanCommand(const std::vector<long>& channels) {
    return "ROUT:SCAN " + ChannelListText(channels);
}

std::string SetChannelRangeCommand(int range, const std::vector<long>& channels) {
    return "VOLT:RANG " + std::string(RangeTexts[static_cast<std::size_t>(range & 3)]) + ',' +
           ChannelListText(channels);
}

std::string ScanCountCommand(long scans) {
    return "TRIG:COUN " + std::to_string(scans);
}

std::string ScanTimerCommand(double seconds) {
    return "TRIG:TIM " + Shortest(seconds);
}

std::string ReadChannelCommand(bool on) {
    return std::string("FORM:READ:CHAN ") + (on ? "ON" : "OFF");
}

std::string ReadTimeCommand(bool on) {
    return std::string("FORM:READ:TIME ") + (on ? "ON" : "OFF");
}

std::optional<std::vector<long>> ParseChannelListText(std::string_view text) {
    if (text.size() < 3 || text.substr(0, 2) != "(@" || text.back() != ')')
        return std::nullopt;
    const std::string_view inside = text.substr(2, text.size() - 3);
    std::vector<long> channels;
    if (inside.empty())
        return channels;
    for (const std::string_view field : Fields(inside)) {
        // A channel number is at most 2553: four digits.
        const auto number = Whole(field, 1, 2553);
        if (!number || field.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        channels.push_back(static_cast<long>(*number));
    }
    return channels;
}

std::string FollowQuery(long long after, long count) {
    return std::string(FollowName) + " " +
           (after < 0 ? std::string("MAX") : std::to_string(after)) + "," + std::to_string(count);
}

std::string Chained(const std::string& first, const std::string& second) {
    return first + ";:" + second;
}

std::string FormatFollowHeader(const TFollowHeader& header) {
    return Nr1(header.State) + ',' + Fixed(header.Now, 6) + ',' + Nr1(header.Run) + ',' +
           Nr3(header.Interval) + ',' + Nr1(header.First) + ',' + Nr1(header.Count);
}

std::string FormatFollowReading(const TFollowReading& reading) {
    return ',' + Fixed(reading.Seconds, 6) + ',' + Nr3(reading.Value) + ',' + Nr1(reading.Address) +
           ',' + std::string(InputTexts[static_cast<std::size_t>(reading.Input & 1)]) + ',' +
           std::string(RangeTexts[static_cast<std::size_t>(reading.Range & 3)]);
}

std::optional<TFollowHeader> ParseFollowHeader(const std::vector<std::string_view>& fields,
                                               long most) {
    if (fields.size() < FollowHeaderFields)
        return std::nullopt;
    const auto state = Whole(fields[0], 0, 2);
    const auto now = Number(fields[1]);
    const auto run = Whole(fields[2], 0, LargestNumber);
    const auto interval = Number(fields[3]);
    const auto first = Whole(fields[4], 1, LargestNumber);
    const auto count = Whole(fields[5], 0, static_cast<double>(most));
    if (!state || !now || !run || !interval || !first || !count || *now < 0.0 || *interval < 0.0 ||
        *interval > 3600.0)
        return std::nullopt;
    return TFollowHeader{*state, *now, *run, *interval, *first, *count};
}

std::optional<TFollowReading> ParseFollowReading(const std::vector<std::string_view>& fields,
                                                 std::size_t reading) {
    const std::size_t at = FollowHeaderFields + FollowReadingFields * reading;
    if (at + FollowReadingFields > fields.size())
        return std::nullopt;
    const auto seconds = Number(fields[at]);
    const auto value = Number(fields[at + 1]);
    const auto address = Whole(fields[at + 2], 0, 255);
    const auto input = InputField(fields[at + 3]);
    const auto range = RangeField(fields[at + 4]);
    if (!seconds || !value || !address || !input || !range || *seconds < 0.0 ||
        std::fabs(*value) > NotANumberValue * 1.0001)
        return std::nullopt;
    return TFollowReading{*seconds, *value, *address, *input, *range};
}

} // namespace ScpiWire
