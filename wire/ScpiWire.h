#pragma once

// What the SCPI server says and what the live view's client reads of it, written once: the
// special values, the status bits, the HOST:PORT endpoints, the messages the client sends, and
// the layout of a DATA:FOLLow? answer. The server formats with these and the client parses with
// them, so that the two ends agree because they are built from the same lines.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ScpiWire {

// SCPI's overflow value, and its "not a number" for a reading the module did not give.
constexpr double OverflowValue = 9.9e37;
constexpr double NotANumberValue = 9.91e37;

// The OPERation and QUEStionable status bits the server sets.
namespace Status {
constexpr std::uint16_t Measuring = 0x0010; // OPERation bit 4: a run of samples is going
constexpr std::uint16_t Voltage = 0x0001;   // QUEStionable bit 0: the last reading was over range
} // namespace Status

// The module's ranges as the wire writes them (10 V, 4 V, 1 V, 0.4 V), by the range's number, and
// its inputs by theirs (A, B).
constexpr std::array<std::string_view, 4> RangeTexts = {"10", "4", "1", "0.4"};
constexpr std::array<double, 4> RangeVolts = {10.0, 4.0, 1.0, 0.4};
constexpr std::array<std::string_view, 2> InputTexts = {"A", "B"};

// The instruments' socket port, where a client names none.
constexpr const char* DefaultPort = "5025";

// "127.0.0.1:5025", "[::1]:5025", "localhost:5025"; port 0 takes any free port.
struct TEndpoint {
    std::string Host;
    std::string Port;
};
// Where a listener must be told its port (Required: "HOST:PORT" or "[ADDRESS]:PORT", a host and a
// port of at most 65535, else nothing), and where a client may leave it out (Defaulted: "HOST",
// "[ADDRESS]" or an IPv6 address alone take DefaultPort; what is left is the resolver's to judge,
// in its own words, so that every text a client is given resolves or fails as the system says).
enum class TPortRule { Required, Defaulted };
std::optional<TEndpoint> ParseEndpoint(const std::string& text, TPortRule rule);

// NR1, and NR3 with seven significant digits and a capital exponent: 1.249920E+00.
std::string Nr1(long long value);
std::string Nr3(double value);
// A fixed number of decimals: 12.500000.
std::string Fixed(double value, int decimals);

// The fields of a response, split at ',' and ';'.
std::vector<std::string_view> Fields(std::string_view text);
// A finite number, the whole field.
std::optional<double> Number(std::string_view field);
// A whole number within [least, most].
std::optional<long long> Whole(std::string_view field, double least, double most);
// A range's number, from its text or from NR3 (as a range query answers).
std::optional<int> RangeField(std::string_view field);
// An input's number, from its text.
std::optional<int> InputField(std::string_view field);

// The messages the live view sends.
// What the module and its settings are: "<port>;<address>;<input>;<range>;<output range>".
constexpr const char* SettingsQuery = "SYST:MOD:PORT?;ADDR?;:INP?;:VOLT:RANG?;:SOUR:VOLT:RANG?";
// What the output is: "<count>;<volts>;<range>".
constexpr const char* OutputQuery = "SOUR:COUN?;VOLT?;VOLT:RANG?";
constexpr const char* ErrorQuery = "SYST:ERR?";
// Its answer when the queue is empty; any other code is an error.
constexpr const char* NoErrorAnswer = "0,\"No error\"";
bool IsNoError(std::string_view errorAnswer);
// A run that gives way to any other client's, and its end.
constexpr const char* AbortYielding = "ABOR:YIEL";
// With channels (their channel numbers), a scan of them each time, the server's scan list left
// alone: samples then counts the scans.
std::string YieldingRunCommand(long samples, double interval,
                               const std::vector<long>& channels = {});
std::string SetInputCommand(int input);
std::string SetRangeCommand(int range);
std::string SetOutputRangeCommand(int range);
std::string SetOutputCountCommand(unsigned count);
std::string SetOutputVoltsCommand(double volts);
// Scans of several channels (ROUTe:SCAN). A channel's number in a channel list: a module is a
// slot of three channels, ADDR*10+1 its input A, ADDR*10+2 its input B, ADDR*10+3 its output.
constexpr long InputChannel(long address, int input) {
    return address * 10 + 1 + (input & 1);
}
constexpr long OutputChannel(long address) {
    return address * 10 + 3;
}
// "(@1441,481)"; "(@)" for none.
std::string ChannelListText(const std::vector<long>& channels);
// The scan list, which the empty list clears, and its query ("(@1441,481)").
std::string SetScanCommand(const std::vector<long>& channels);
constexpr const char* ScanQuery = "ROUT:SCAN?";
// The range each input channel of the list is read at in a scan.
std::string SetChannelRangeCommand(int range, const std::vector<long>& channels);
// Scans per run, and the seconds between the starts of two.
std::string ScanCountCommand(long scans);
std::string ScanTimerCommand(double seconds);
// Whether each reading given to this connection carries its channel, and its time.
std::string ReadChannelCommand(bool on);
std::string ReadTimeCommand(bool on);
// A channel list as ROUT:SCAN? answers it, read back: its numbers, none for "(@)"; nothing when
// it is no list of channel numbers.
std::optional<std::vector<long>> ParseChannelListText(std::string_view text);

// The readings numbered after after (the newest ones only when after < 0), at most count.
constexpr const char* FollowName = "DATA:FOLL?";
std::string FollowQuery(long long after, long count);
// Two messages in one, the second from the root.
std::string Chained(const std::string& first, const std::string& second);

// A DATA:FOLLow? answer: "<state>,<now>,<run>,<interval>,<first>,<count>" and then each reading
// as "<seconds>,<value>,<address>,<input>,<range>". The state is 0 when no run goes, 1 when the
// asking connection's goes, 2 when another's does; the times are on the server's clock.
struct TFollowHeader {
    long long State = 0;
    double Now = 0.0;
    long long Run = 0;
    double Interval = 0.0;
    long long First = 0;
    long long Count = 0;
};
struct TFollowReading {
    double Seconds = 0.0;
    double Value = 0.0;
    long long Address = 0;
    int Input = 0;
    int Range = 0;
    bool operator==(const TFollowReading&) const = default;
};
constexpr std::size_t FollowHeaderFields = 6;
constexpr std::size_t FollowReadingFields = 5;
// Reading numbers beyond this are no server's: it counts far fewer in its life.
constexpr double LargestNumber = 9007199254740991.0; // 2^53 - 1

std::string FormatFollowHeader(const TFollowHeader& header);
// One reading, with the ',' that puts it after the header or the reading before.
std::string FormatFollowReading(const TFollowReading& reading);
// The header of the fields of an answer, each field within its bounds, at most most readings.
std::optional<TFollowHeader> ParseFollowHeader(const std::vector<std::string_view>& fields,
                                               long most);
// The reading-th reading (from 0) of the fields, each within its bounds.
std::optional<TFollowReading> ParseFollowReading(const std::vector<std::string_view>& fields,
                                                 std::size_t reading);

} // namespace ScpiWire
