#include "ScpiChannels.h"

#include <gtest/gtest.h>

namespace {

// The channels of a list as their numbers, "1441,1442", or "!code: sentence" when it was refused.
std::string Describe(const TScpiChannelList& list) {
    if (list.Error != 0) {
        EXPECT_TRUE(list.Channels.empty()) << "a refused list keeps no channel";
        return '!' + std::to_string(list.Error) + ": " + list.Problem;
    }
    std::string text;
    for (const TScpiChannel& channel : list.Channels)
        text += (text.empty() ? "" : ",") + std::to_string(channel.Number());
    return text;
}

TEST(ScpiChannelList, ReadsSlotsRangesAndRefusals) {
    const struct {
        const char* Expression;
        const char* Expected;
    } cases[] = {
        {"@", ""},
        {" @ ", ""},
        {"@1441", "1441"},
        {"@1441,1442,1443", "1441,1442,1443"},
        {"@ 481 , 1442 ", "481,1442"},
        {"@1,2,3", "1,2,3"},
        {"@2551,2553", "2551,2553"},
        // A range takes the inputs of every module address a scan looks at between its ends,
        // never an output.
        {"@1441:1482", "1441,1442,1481,1482"},
        {"@1442:1481", "1442,1481"},
        {"@1441:1442", "1441,1442"},
        {"@1441:1441", "1441"},
        {"@1:122", "1,2,41,42,81,82,121,122"},
        {"@1451:1491", "1451,1452,1481,1482,1491"},
        {"@1441:1482,1443", "1441,1442,1481,1482,1443"},
        {"@2441:2552", "2441,2442,2481,2482,2551,2552"}, // 252: no module is strapped there
        // Malformed: the form of a list.
        {"", "!-171: a channel list is (@...) of channel numbers and ranges a:b, separated by ','"},
        {"1441", "!-171: a channel list is (@...) of channel numbers and ranges a:b, separated by "
                 "','"},
        {"@1441,", "!-171: a channel list is (@...) of channel numbers and ranges a:b, separated "
                   "by ','"},
        {"@,1441", "!-171: a channel list is (@...) of channel numbers and ranges a:b, separated "
                   "by ','"},
        {"@1441:", "!-171: a channel list is (@...) of channel numbers and ranges a:b, separated "
                   "by ','"},
        {"@1441 1442", "!-171: a channel list is (@...) of channel numbers and ranges a:b, "
                       "separated by ','"},
        {"@-1441", "!-171: a channel list is (@...) of channel numbers and ranges a:b, separated "
                   "by ','"},
        {"@1441:1442:1443", "!-171: a channel list is (@...) of channel numbers and ranges a:b, "
                            "separated by ','"},
        {"@1441.5", "!-171: a channel list is (@...) of channel numbers and ranges a:b, "
                    "separated by ','"},
        // An address over 255, a slot that is not 1, 2 or 3.
        {"@2561", "!-222: channel 2561: module addresses are 0 to 255"},
        {"@1441:99999999999999999999", "!-222: channel 1000000: module addresses are 0 to 255"},
        {"@1444", "!-224: channel 1444: a module's channels end in 1 (input A), 2 (input B) or 3 "
                  "(its output)"},
        {"@1440", "!-224: channel 1440: a module's channels end in 1 (input A), 2 (input B) or 3 "
                  "(its output)"},
        {"@0", "!-224: channel 0: a module's channels end in 1 (input A), 2 (input B) or 3 (its "
               "output)"},
        // Outputs alone, ranges upward.
        {"@1443:1482", "!-224: channel 1443 is an output: an output is named alone, never in a "
                       "range"},
        {"@1441:1483", "!-224: channel 1483 is an output: an output is named alone, never in a "
                       "range"},
        {"@1482:1441", "!-224: the range 1482:1441 runs downward: a range runs from its lower "
                       "number up"},
        // A duplicate, named or inside a range.
        {"@1441,1441", "!-224: channel 1441 (144A) is named twice: a list names each once"},
        {"@1441:1482,1482", "!-224: channel 1482 (148B) is named twice: a list names each once"},
        {"@1443,1443", "!-224: channel 1443 is named twice: a list names each once"},
        // Past every channel of a full bus, only by repeats, which come first.
        {"@1:2552,1", "!-224: channel 1 (0A) is named twice: a list names each once"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Describe(ParseScpiChannelList(c.Expression)), c.Expected) << c.Expression;
}

TEST(ScpiChannelList, TakesEveryChannelOfAFullBusAndNoMore) {
    // Every input of 63 modules in one range, then every output named alone.
    std::string expression = "@1:2482";
    for (int address = 0; address <= 248; address += 4)
        expression += ',' + std::to_string(address * 10 + 3);
    const TScpiChannelList full = ParseScpiChannelList(expression);
    ASSERT_EQ(full.Error, 0) << full.Problem;
    ASSERT_EQ(full.Channels.size(), 189U);
    EXPECT_EQ(full.Channels[125].Number(), 2482);
    EXPECT_EQ(full.Channels[126].Number(), 3);
    // One more, at an address no scan looks at, is past the limit.
    const TScpiChannelList over = ParseScpiChannelList(expression + ",11");
    EXPECT_EQ(Describe(over), "!-223: a list takes at most 189 channels");
}

TEST(ScpiChannelList, WritesAListAsItsQueryAnswersIt) {
    EXPECT_EQ(FormatScpiChannelList({}), "(@)");
    EXPECT_EQ(FormatScpiChannelList({{144, InputA}, {48, InputB}, {0, std::nullopt}}),
              "(@1441,482,3)");
}

} // namespace
