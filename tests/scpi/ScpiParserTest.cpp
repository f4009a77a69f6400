#include "ScpiParser.h"

#include <gtest/gtest.h>

namespace {

using TKind = TScpiParameter::TKind;

// A unit in short: header as sent with its marks, then each parameter as kind:text.
std::string Describe(const TScpiUnit& unit) {
    std::string text = unit.Common ? "*" : (unit.Absolute ? ":" : "");
    for (std::size_t i = 0; i < unit.Nodes.size(); ++i)
        text += (i > 0 ? ":" : "") + unit.Nodes[i];
    text += unit.Query ? "?" : "";
    for (const TScpiParameter& parameter : unit.Parameters) {
        static const char* const Kinds[] = {"N", "C", "S", "B", "E"};
        text += std::string(" ") + Kinds[static_cast<int>(parameter.Kind)] + ':';
        text +=
            parameter.Kind == TKind::Numeric ? std::to_string(parameter.Number) : parameter.Text;
    }
    return text;
}

std::string Describe(const TScpiMessage& message) {
    std::string text;
    for (const TScpiUnit& unit : message.Units)
        text += (text.empty() ? "" : " | ") + Describe(unit);
    if (message.Error != 0)
        text += " !" + std::to_string(message.Error);
    return text;
}

TEST(ScpiParser, SplitsAndTypesMessages) {
    const struct {
        const char* Message;
        const char* Expected;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"*IDN?", "*IDN?"},
        {"*ese 32", "*ese N:32.000000"},
        {"MEAS:VOLT?", "MEAS:VOLT?"},
        {":meas:volt:dc? 4", ":meas:volt:dc? N:4.000000"},
        {"SOUR:VOLT -1.25;:INP B", "SOUR:VOLT N:-1.250000 | :INP C:B"},
        {"SOUR:VOLT MAX;VOLT?", "SOUR:VOLT C:MAX | VOLT?"},
        // NR1, NR2 and NR3, blanks around the exponent's E, a leading point, #H/#Q/#B.
        {"X 12,+3.5,-.5,1E3,2.5 e -2", "X N:12.000000 N:3.500000 N:-0.500000 N:1000.000000 "
                                       "N:0.025000"},
        {"*ESE #H20,#Q17,#B101", "*ESE N:32.000000 N:15.000000 N:5.000000"},
        {"FORM REAL, 32", "FORM C:REAL N:32.000000"},
        {"X 'it''s';Y \"a;b\"", "X S:it's | Y S:a;b"},
        {"X #15hello,#0rest;of", "X B:hello B:rest;of"},
        // Expression data whole, blanks and separators inside it kept for its command.
        {"ROUT:SCAN (@1441:1442, 481);ROUT:SCAN?", "ROUT:SCAN E:@1441:1442, 481 | ROUT:SCAN?"},
        {"SOUR:VOLT 1,(@1443)", "SOUR:VOLT N:1.000000 E:@1443"},
        {"ROUT:SCAN (@)", "ROUT:SCAN E:@"},
        {"*RST;", "*RST"},
        {"MEAS?\r", "MEAS?"},
        // Faults: the units before the fault stay, the fault ends the message.
        {"*IDN?;MEAS:;*RST", "*IDN? !-102"},
        {"MEAS::VOLT?", " !-102"},
        {"*IDN?;;*RST", "*IDN? !-102"},
        {"X 1,", " !-102"},
        {"X 1 2", " !-102"},
        {"X 'open", " !-102"},
        {"X #3ab", " !-102"},
        {"X 1.5V", " !-131"},
        {"ROUT:SCAN (@1441", " !-171"},
        {"ROUT:SCAN (@(1441))", " !-171"},
        {"ROUT:SCAN (@1441)x", " !-102"},
        {"X 1e999,-1e999", "X N:inf N:-inf"},
        {"MEAS$", " !-102"},
        {"\x01\xff garbage", " !-102"},
        {"A:B:C:D:E:F:G:H:I:J:K:L:M", " !-113"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Describe(ParseScpiMessage(c.Message)), c.Expected) << c.Message;
}

TEST(ScpiParser, MatchesHeadersInShortOrLongFormAnyCaseWithOptionalNodes) {
    const struct {
        const char* Pattern;
        std::vector<std::string> Nodes;
        bool Matches;
    } cases[] = {
        {"MEASure[:VOLTage][:DC]?", {"MEAS"}, true},
        {"MEASure[:VOLTage][:DC]?", {"measure", "volt"}, true},
        {"MEASure[:VOLTage][:DC]?", {"Meas", "Dc"}, true},
        {"MEASure[:VOLTage][:DC]?", {"MEAS", "VOLTAGE", "DC"}, true},
        {"MEASure[:VOLTage][:DC]?", {"MEASU"}, false}, // neither short nor long
        {"MEASure[:VOLTage][:DC]?", {"MEAS", "DC", "VOLT"}, false},
        {"MEASure[:VOLTage][:DC]?", {"MEAS", "VOLT", "DC", "DC"}, false},
        {"[SENSe:]VOLTage[:DC]:RANGe[:UPPer]", {"VOLT", "RANG"}, true},
        {"[SENSe:]VOLTage[:DC]:RANGe[:UPPer]", {"SENS", "VOLT", "DC", "RANG", "UPP"}, true},
        {"[SENSe:]VOLTage[:DC]:RANGe[:UPPer]", {"SENS", "RANG"}, false},
        {"*IDN?", {"idn"}, true},
        {"*IDN?", {"IDNX"}, false},
    };
    for (const auto& c : cases) {
        std::string nodes;
        for (const auto& node : c.Nodes)
            nodes += node + ':';
        EXPECT_EQ(MatchesScpiPattern(ParseScpiPattern(c.Pattern), c.Nodes), c.Matches)
            << c.Pattern << " against " << nodes;
    }
    EXPECT_TRUE(ParseScpiPattern("*IDN?").Common);
    EXPECT_TRUE(ParseScpiPattern("*IDN?").Query);
    EXPECT_FALSE(ParseScpiPattern("SOURce:COUNt").Query);
}

TEST(ScpiParser, FollowsTheTreeRulesOfAMessage) {
    // Each compound header continues from the path the one before it left; a common one keeps it.
    const TScpiMessage message = ParseScpiMessage("SOUR:VOLT:RANG 4;LEV 1;:INP B;*CLS;SEL?");
    ASSERT_EQ(message.Units.size(), 5U);
    std::vector<std::string> path;
    std::vector<std::string> resolved;
    for (const TScpiUnit& unit : message.Units) {
        const auto nodes = ResolveScpiNodes(unit, path);
        std::string text;
        for (const auto& node : nodes)
            text += (text.empty() ? "" : ":") + node;
        resolved.push_back(text);
        if (!unit.Common)
            path = ScpiPathAfter(nodes);
    }
    EXPECT_EQ(resolved,
              (std::vector<std::string>{"SOUR:VOLT:RANG", "SOUR:VOLT:LEV", "INP", "CLS", "SEL"}));
}

TEST(ScpiParser, NamesTheStandardErrors) {
    EXPECT_EQ(ScpiErrorText(-113), "Undefined header");
    EXPECT_EQ(ScpiErrorText(-363), "Input buffer overrun");
    EXPECT_EQ(ScpiErrorText(-410), "Query INTERRUPTED");
    EXPECT_EQ(ScpiErrorText(0), "No error");
}

} // namespace
