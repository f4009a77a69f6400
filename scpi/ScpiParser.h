#pragma once

// The message syntax of IEEE 488.2 and SCPI, apart from any command, port or socket: a program
// message is split into its units, each header typed as common or compound, each parameter as
// numeric, character, string or block data; a header pattern of the command tree is matched in
// SCPI's rules. Pure functions over text, so that the fuzzer and the tests reach every path.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The standard error codes the syntax can give.
namespace ScpiError {
constexpr int None = 0;
constexpr int Syntax = -102;
constexpr int DataType = -104;
constexpr int ParameterNotAllowed = -108;
constexpr int MissingParameter = -109;
constexpr int UndefinedHeader = -113;
constexpr int InvalidSuffix = -131;
constexpr int TriggerIgnored = -211;
constexpr int InitIgnored = -213;
constexpr int SettingsConflict = -221;
constexpr int DataOutOfRange = -222;
constexpr int DataStale = -230;
constexpr int IllegalParameterValue = -224;
constexpr int TooMuchData = -223;
constexpr int InvalidExpression = -171;
constexpr int QueueOverflow = -350;
constexpr int InputBufferOverrun = -363;
constexpr int QueryInterrupted = -410;
constexpr int QueryUnterminated = -420;
} // namespace ScpiError

// The text of a standard error code ("Syntax error"), or "Device error" for any other: the
// device names its own codes (positive ones) itself.
std::string ScpiErrorText(int code);

struct TScpiParameter {
    enum class TKind { Numeric, Character, String, Block, Expression };
    TKind Kind = TKind::Numeric;
    // As sent; for a string without its quotes, for a block its bytes, for an expression what
    // stands between its parentheses ("@1441:1442" of a channel list).
    std::string Text;
    double Number = 0.0; // numeric only; an overflow is an infinity of its sign
};

struct TScpiUnit {
    bool Common = false;   // "*IDN?"
    bool Absolute = false; // a leading colon: the header starts from the root
    bool Query = false;
    std::vector<std::string> Nodes; // the mnemonics as sent; a common header's without its '*'
    std::vector<TScpiParameter> Parameters;
};

// A program message: its units up to the first syntax fault, and that fault. The units before the
// fault run; the rest of the message does not.
struct TScpiMessage {
    std::vector<TScpiUnit> Units;
    int Error = ScpiError::None;
    std::string ErrorDetail;
};

// message is one program message without its terminator (a trailing CR is taken as part of it).
TScpiMessage ParseScpiMessage(std::string_view message);

// The tree rules within one message: a compound header without a leading colon continues from the
// path that the last compound command run before it left (its nodes but the last); a common header
// neither uses nor changes the path. Returns the unit's nodes from the root; the caller moves the
// path on once the header is known (ScpiPathAfter), so that a path never outgrows the tree.
std::vector<std::string> ResolveScpiNodes(const TScpiUnit& unit,
                                          const std::vector<std::string>& path);
std::vector<std::string> ScpiPathAfter(const std::vector<std::string>& nodes);

// The most nodes a header may have; the command tree's deepest is far shorter.
constexpr std::size_t ScpiMaxHeaderNodes = 12;

// A header of the command tree, written as SCPI manuals write them: the short form in capitals,
// optional nodes in brackets, a query with its '?': "MEASure[:VOLTage][:DC]?", "*IDN?".
struct TScpiPattern {
    struct TNode {
        std::string Short; // "MEAS"
        std::string Long;  // "MEASURE"
        bool Optional = false;
    };
    std::vector<TNode> Nodes;
    bool Common = false;
    bool Query = false;
};

TScpiPattern ParseScpiPattern(std::string_view pattern);

// Whether header nodes from the root match the pattern: each node in its short or its long form,
// in any case, an optional node present or left out.
bool MatchesScpiPattern(const TScpiPattern& pattern, const std::vector<std::string>& nodes);
