// The SCPI wire on its own: endpoints as a listener and as a client take them, the messages the
// live view sends, and a DATA:FOLLow? answer written by the server's side and read by the client's.
#include "ScpiWire.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using ScpiWire::ParseEndpoint;
using ScpiWire::TPortRule;

namespace {

struct TEndpointCase {
    const char* Text;
    TPortRule Rule;
    bool Taken;
    const char* Host;
    const char* Port;
};

TEST(ScpiWireEndpoint, ParsesEachFormAsItsCallerTakesIt) {
    constexpr auto Required = TPortRule::Required;
    constexpr auto Defaulted = TPortRule::Defaulted;
    const std::vector<TEndpointCase> cases = {
        // A listener names its port, and only a port of at most 65535.
        {"127.0.0.1:5025", Required, true, "127.0.0.1", "5025"},
        {"localhost:0", Required, true, "localhost", "0"},
        {"[::1]:5025", Required, true, "::1", "5025"},
        {"[::]:65535", Required, true, "::", "65535"},
        {"0.0.0.0:65536", Required, false, "", ""},
        {"host:123456", Required, false, "", ""},
        {"host:50a5", Required, false, "", ""},
        {"host:", Required, false, "", ""},
        {":5025", Required, false, "", ""},
        {"[]:5025", Required, false, "", ""},
        {"localhost", Required, false, "", ""},
        {"::1", Required, false, "", ""},
        {"[::1]", Required, false, "", ""},
        {"[::1]5025", Required, false, "", ""},
        {"[::1:5025", Required, false, "", ""},
        {"", Required, false, "", ""},
        // A client may leave it out; what it names is the resolver's to judge.
        {"lab-pc", Defaulted, true, "lab-pc", "5025"},
        {"lab-pc:6000", Defaulted, true, "lab-pc", "6000"},
        {"192.168.1.20:5025", Defaulted, true, "192.168.1.20", "5025"},
        {"[fe80::1]:7000", Defaulted, true, "fe80::1", "7000"},
        {"[fe80::1]", Defaulted, true, "fe80::1", "5025"},
        {"fe80::1", Defaulted, true, "fe80::1", "5025"},
        {"lab-pc:", Defaulted, true, "lab-pc", ""},
        {"lab-pc:scpi", Defaulted, true, "lab-pc", "scpi"},
        {"[::1:5025", Defaulted, true, "[::1:5025", "5025"},
    };
    for (const TEndpointCase& row : cases) {
        SCOPED_TRACE(std::string(row.Text) + (row.Rule == Required ? " required" : " defaulted"));
        const auto endpoint = ParseEndpoint(row.Text, row.Rule);
        ASSERT_EQ(endpoint.has_value(), row.Taken);
        if (endpoint) {
            EXPECT_EQ(endpoint->Host, row.Host);
            EXPECT_EQ(endpoint->Port, row.Port);
        }
    }
}

TEST(ScpiWireMessages, AreTheLinesTheServerTakes) {
    EXPECT_EQ(ScpiWire::FollowQuery(-1, 4000), "DATA:FOLL? MAX,4000");
    EXPECT_EQ(ScpiWire::FollowQuery(0, 1), "DATA:FOLL? 0,1");
    EXPECT_EQ(ScpiWire::FollowQuery(9007199254740991LL, 250), "DATA:FOLL? 9007199254740991,250");
    EXPECT_EQ(ScpiWire::Chained(ScpiWire::FollowQuery(12, 3), ScpiWire::OutputQuery),
              "DATA:FOLL? 12,3;:SOUR:COUN?;VOLT?;VOLT:RANG?");
    EXPECT_EQ(ScpiWire::YieldingRunCommand(1000, 0.01), "INIT:YIEL 1000,0.01");
    EXPECT_EQ(ScpiWire::YieldingRunCommand(1, 2.0), "INIT:YIEL 1,2");
    EXPECT_EQ(ScpiWire::YieldingRunCommand(500, 0.002, {1441, 482}),
              "INIT:YIEL 500,0.002,(@1441,482)");
    EXPECT_EQ(ScpiWire::SetInputCommand(0), "INP A");
    EXPECT_EQ(ScpiWire::SetInputCommand(1), "INP B");
    EXPECT_EQ(ScpiWire::SetRangeCommand(0), "VOLT:RANG 10");
    EXPECT_EQ(ScpiWire::SetRangeCommand(1), "VOLT:RANG 4");
    EXPECT_EQ(ScpiWire::SetRangeCommand(2), "VOLT:RANG 1");
    EXPECT_EQ(ScpiWire::SetRangeCommand(3), "VOLT:RANG 0.4");
    EXPECT_EQ(ScpiWire::SetOutputRangeCommand(3), "SOUR:VOLT:RANG 0.4");
    EXPECT_EQ(ScpiWire::SetOutputCountCommand(4095), "SOUR:COUN 4095");
    EXPECT_EQ(ScpiWire::SetOutputVoltsCommand(-2.5), "SOUR:VOLT -2.5");
    EXPECT_EQ(ScpiWire::SetOutputVoltsCommand(0.125), "SOUR:VOLT 0.125");
    EXPECT_EQ(ScpiWire::Chained("INP B", ScpiWire::ErrorQuery), "INP B;:SYST:ERR?");
}

TEST(ScpiWireMessages, NameChannelsAndScansAsTheServerTakesThem) {
    EXPECT_EQ(ScpiWire::InputChannel(144, 0), 1441);
    EXPECT_EQ(ScpiWire::InputChannel(144, 1), 1442);
    EXPECT_EQ(ScpiWire::InputChannel(0, 0), 1);
    EXPECT_EQ(ScpiWire::OutputChannel(48), 483);
    EXPECT_EQ(ScpiWire::SetScanCommand({1441, 1442, 481}), "ROUT:SCAN (@1441,1442,481)");
    EXPECT_EQ(ScpiWire::SetScanCommand({}), "ROUT:SCAN (@)");
    EXPECT_EQ(ScpiWire::SetChannelRangeCommand(3, {481}), "VOLT:RANG 0.4,(@481)");
    EXPECT_EQ(ScpiWire::ScanCountCommand(10), "TRIG:COUN 10");
    EXPECT_EQ(ScpiWire::ScanTimerCommand(0.25), "TRIG:TIM 0.25");
    EXPECT_EQ(ScpiWire::ReadChannelCommand(true), "FORM:READ:CHAN ON");
    EXPECT_EQ(ScpiWire::ReadTimeCommand(false), "FORM:READ:TIME OFF");
}

TEST(ScpiWireMessages, ReadsAScanListBackOrRefusesIt) {
    const struct {
        const char* Text;
        std::optional<std::vector<long>> Channels;
    } cases[] = {
        {"(@)", std::vector<long>{}},
        {"(@1441)", std::vector<long>{1441}},
        {"(@1441,1442,481,3)", std::vector<long>{1441, 1442, 481, 3}},
        {"(@1441,)", std::nullopt},
        {"(@1441:1482)", std::nullopt},
        {"(@+1441)", std::nullopt},
        {"(@2561)", std::nullopt},
        {"(1441)", std::nullopt},
        {"(@1441", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScpiWire::ParseChannelListText(c.Text), c.Channels) << c.Text;
}

TEST(ScpiWireMessages, TellsAnEmptyErrorQueueFromAnError) {
    EXPECT_STREQ(ScpiWire::NoErrorAnswer, "0,\"No error\"");
    EXPECT_TRUE(ScpiWire::IsNoError("0,\"No error\""));
    EXPECT_FALSE(ScpiWire::IsNoError("-221,\"Settings conflict;a run of another client\""));
    EXPECT_FALSE(ScpiWire::IsNoError("10,\"Device error\""));
    EXPECT_FALSE(ScpiWire::IsNoError("0"));
    EXPECT_FALSE(ScpiWire::IsNoError(""));
}

// An answer of two readings as the server writes it, by hand, and read back field by field.
TEST(ScpiWireFollow, TheServersAnswerReadsBackAsWritten) {
    const ScpiWire::TFollowHeader header{1, 12.5, 3, 0.01, 41, 2};
    const std::vector<ScpiWire::TFollowReading> readings = {
        {12.25, 1.24992, 7, 1, 2},
        {12.26, ScpiWire::NotANumberValue, 0, 0, 3},
    };
    std::string answer = ScpiWire::FormatFollowHeader(header);
    for (const auto& reading : readings)
        answer += ScpiWire::FormatFollowReading(reading);
    EXPECT_EQ(answer, "1,12.500000,3,1.000000E-02,41,2,"
                      "12.250000,1.249920E+00,7,B,1,"
                      "12.260000,9.910000E+37,0,A,0.4");

    const auto fields = ScpiWire::Fields(answer);
    ASSERT_EQ(fields.size(), ScpiWire::FollowHeaderFields + 2 * ScpiWire::FollowReadingFields);
    const auto back = ScpiWire::ParseFollowHeader(fields, 4000);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->State, 1);
    EXPECT_EQ(back->Now, 12.5);
    EXPECT_EQ(back->Run, 3);
    EXPECT_EQ(back->Interval, 0.01);
    EXPECT_EQ(back->First, 41);
    EXPECT_EQ(back->Count, 2);
    // Each reading comes back field for field as it was written.
    for (std::size_t i = 0; i < std::size(readings); ++i) {
        const auto reading = ScpiWire::ParseFollowReading(fields, i);
        ASSERT_TRUE(reading) << i;
        EXPECT_EQ(*reading, readings[i]) << i;
    }
    EXPECT_FALSE(ScpiWire::ParseFollowReading(fields, 2));
}

TEST(ScpiWireFollow, AnEmptyAnswerNamesTheNextReading) {
    EXPECT_EQ(ScpiWire::FormatFollowHeader({0, 0.0, 0, 0.0, 1, 0}),
              "0,0.000000,0,0.000000E+00,1,0");
    const auto header =
        ScpiWire::ParseFollowHeader(ScpiWire::Fields("2,7.000001,9,5.0E-01,18,0"), 1);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->State, 2);
    EXPECT_EQ(header->First, 18);
    EXPECT_EQ(header->Count, 0);
}

// Fields out of their bounds are no answer of the server's.
TEST(ScpiWireFollow, RefusesFieldsOutOfBounds) {
    const std::vector<std::string> headers = {
        "3,1.0,1,0.01,1,0",                // no such state
        "1,-1.0,1,0.01,1,0",               // before the server's clock began
        "1,1.0,1.5,0.01,1,0",              // a run numbered by halves
        "1,1.0,1,3601,1,0",                // samples further apart than an hour
        "1,1.0,1,-0.01,1,0",               // a negative interval
        "1,1.0,1,0.01,0,0",                // readings count from 1
        "1,1.0,1,0.01,1,11",               // more than asked
        "1,1.0,1,0.01,1",                  // a field short
        "1,inf,1,0.01,1,0",                // not finite
        "1,1.0,9007199254740992,0.01,1,0", // beyond any server's count
    };
    for (const std::string& text : headers) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ScpiWire::ParseFollowHeader(ScpiWire::Fields(text), 10));
    }
    EXPECT_TRUE(ScpiWire::ParseFollowHeader(ScpiWire::Fields("1,1.0,1,0.01,1,10"), 10));

    const std::vector<std::string> readings = {
        "0,0,0,0,1,1,-0.5,1.0,1,A,10",    // before the clock began
        "0,0,0,0,1,1,0.5,1.0,256,A,10",   // no such address
        "0,0,0,0,1,1,0.5,1.0,1,C,10",     // no such input
        "0,0,0,0,1,1,0.5,1.0,1,A,5",      // no such range
        "0,0,0,0,1,1,0.5,1.0E+38,1,A,10", // beyond the special values
        "0,0,0,0,1,1,0.5,1.0,1,A",        // a field short
    };
    for (const std::string& text : readings) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ScpiWire::ParseFollowReading(ScpiWire::Fields(text), 0));
    }
    // A range as its query answers it, NR3.
    const auto nr3 = ScpiWire::ParseFollowReading(
        ScpiWire::Fields("0,0,0,0,1,1,0.5,-9.9E+37,255,B,4.000000E+00"), 0);
    ASSERT_TRUE(nr3);
    EXPECT_EQ(nr3->Range, 1);
    EXPECT_EQ(nr3->Value, -9.9e37);
    EXPECT_EQ(nr3->Address, 255);
}

} // namespace
