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
        {"@2481,2483", "2481,2483"},
        // A range takes the inputs of every module address between its ends, never an output.
        {"@1441:1482", "1441,1442,1481,1482"},
        {"@1442:1481", "1442,1481"},
        {"@1441:1442", "1441,1442"},
        {"@1441:1441", "1441"},
        {"@1:122", "1,2,41,42,81,82,121,122"},
        {"@1441:1482,1443", "1441,1442,1481,1482,1443"},
        {"@2401:2482", "2401,2402,2441,2442,2481,2482"},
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
        // An address over 255, or none a module is strapped to, in the command line's words.
        {"@2561", "!-222: the channel '2561' has the address 256, over 255"},
        {"@1441:99999999999999999999", "!-222: the channel '1000000' has the address 100000, "
                                       "over 255"},
        {"@1451", "!-224: the channel '1451' has the address 145, which is not a module address "
                  "(0, 4, 8 ... 248)"},
        {"@2521", "!-224: the channel '2521' has the address 252, which is not a module address "
                  "(0, 4, 8 ... 248)"},
        // A slot that is not 1, 2 or 3.
        {"@1444", "!-224: the channel '1444' is no channel of module 144: its channels end in 1 "
                  "(input A), 2 (input B) and 3 (its output)"},
        {"@1440", "!-224: the channel '1440' is no channel of module 144: its channels end in 1 "
                  "(input A), 2 (input B) and 3 (its output)"},
        {"@0", "!-224: the channel '0' is no channel of module 0: its channels end in 1 (input A), "
               "2 (input B) and 3 (its output)"},
        // Outputs alone, ranges upward.
        {"@1443:1482", "!-224: the channel 1443 is an output: an output is named alone, never in "
                       "a range"},
        {"@1441:1483", "!-224: the channel 1483 is an output: an output is named alone, never in "
                       "a range"},
        {"@1482:1441", "!-224: the range 1482:1441 runs downward: a range runs from its lower "
                       "number up"},
        // A repeat, named or inside a range, counted as the channels the list expands to.
        {"@1441,1441", "!-224: the channel 144A is named twice, as items 1 and 2 of the list"},
        {"@1441:1482,1482", "!-224: the channel 148B is named twice, as items 4 and 5 of the "
                            "list"},
        {"@1443,481,1443", "!-224: the channel 1443 is named twice, as outputs 1 and 2 of the "
                           "list"},
        // Past every input of a full bus: the count is the fault, as the command line has it.
        {"@1:2482,1", "!-223: the channel list names more than 126 channels, every input of a "
                      "full bus"},
        {"@1:2482,1:2482,1:2482", "!-223: the channel list names more than 126 channels, every "
                                  "input of a full bus"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Describe(ParseScpiChannelList(c.Expression)), c.Expected) << c.Expression;
}

TEST(ScpiChannelList, TakesEveryChannelOfAFullBus) {
    // Every input of 63 modules in one range, then every output named alone.
    std::string expression = "@1:2482";
    for (int address = 0; address <= 248; address += 4)
        expression += ',' + std::to_string(address * 10 + 3);
    const TScpiChannelList full = ParseScpiChannelList(expression);
    ASSERT_EQ(full.Error, 0) << full.Problem;
    ASSERT_EQ(full.Channels.size(), 189U);
    EXPECT_EQ(full.Channels[125].Number(), 2482);
    EXPECT_EQ(full.Channels[126].Number(), 3);
    EXPECT_EQ(full.Channels[188].Number(), 2483);
    // One output more can only be a repeat.
    EXPECT_EQ(Describe(ParseScpiChannelList(expression + ",1443")),
              "!-224: the channel 1443 is named twice, as outputs 37 and 64 of the list");
}

// A fault the command line's list can have too is worded as the command line words it.
TEST(ScpiChannelList, WordsTheCommandLinesFaultsAsTheCommandLineDoes) {
    const struct {
        const char* Scpi;
        const char* CommandLine;
    } cases[] = {
        {"@1441,481,1441", "144A,48A,144A"},
        {"@481:1442,1442", "48A,48B,52A,52B,56A,56B,60A,60B,64A,64B,68A,68B,72A,72B,76A,76B,80A,"
                           "80B,84A,84B,88A,88B,92A,92B,96A,96B,100A,100B,104A,104B,108A,108B,"
                           "112A,112B,116A,116B,120A,120B,124A,124B,128A,128B,132A,132B,136A,"
                           "136B,140A,140B,144A,144B,144B"},
    };
    for (const auto& c : cases) {
        const TChannelList commandLine = ParseChannelList(c.CommandLine, Range10V);
        ASSERT_FALSE(commandLine.Problem.empty()) << c.CommandLine;
        EXPECT_EQ(ParseScpiChannelList(c.Scpi).Problem, commandLine.Problem) << c.Scpi;
    }
    std::string everyInput;
    for (int address = 0; address <= 248; address += 4)
        everyInput += std::to_string(address) + "A," + std::to_string(address) + "B,";
    const TChannelList commandLine = ParseChannelList(everyInput + "0A", Range10V);
    ASSERT_FALSE(commandLine.Problem.empty());
    EXPECT_EQ(ParseScpiChannelList("@1:2482,1").Problem, commandLine.Problem);
    // The address: each quotes the channel as it was written, in the same sentence.
    const struct {
        const char* Scpi;
        const char* CommandLine;
    } addresses[] = {{"1451", "145A"}, {"2561", "256A"}, {"2522", "252B"}};
    for (const auto& c : addresses) {
        std::string problem = ParseScpiChannelList(std::string("@") + c.Scpi).Problem;
        const std::string written = std::string("'") + c.Scpi + "'";
        ASSERT_NE(problem.find(written), std::string::npos) << problem;
        problem.replace(problem.find(written), written.size(),
                        std::string("'") + c.CommandLine + "'");
        EXPECT_EQ(problem, ParseChannelList(c.CommandLine, Range10V).Problem) << c.Scpi;
    }
}

TEST(ScpiChannelList, WritesAListAsItsQueryAnswersIt) {
    EXPECT_EQ(FormatScpiChannelList({}), "(@)");
    EXPECT_EQ(FormatScpiChannelList({{144, InputA}, {48, InputB}, {0, std::nullopt}}),
              "(@1441,482,3)");
}

} // namespace
