#include "ScpiParser.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <map>

namespace {

bool IsBlank(char c) {
    // 488.2's white space: every byte 0 to 32 but the terminator, which never reaches here.
    return static_cast<unsigned char>(c) <= 32;
}
bool IsLetter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsMnemonicChar(char c) {
    return IsLetter(c) || IsDigit(c) || c == '_';
}
char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

struct TFault {
    int Code;
    std::string Detail;
};

class TReader {
public:
    explicit TReader(std::string_view text) : Text(text) {}

    bool AtEnd() const { return Position >= Text.size(); }
    char Peek(std::size_t ahead = 0) const {
        return Position + ahead < Text.size() ? Text[Position + ahead] : '\0';
    }
    bool BlankAt(std::size_t ahead) const {
        return Position + ahead < Text.size() && IsBlank(Text[Position + ahead]);
    }
    void SkipBlanks() {
        while (!AtEnd() && IsBlank(Text[Position]))
            ++Position;
    }
    std::string Mnemonic() {
        const std::size_t start = Position;
        if (!IsLetter(Peek()))
            return {};
        while (!AtEnd() && IsMnemonicChar(Text[Position]))
            ++Position;
        return std::string(Text.substr(start, Position - start));
    }

    std::string_view Text;
    std::size_t Position = 0;
};

// [+|-] digits [. digits] | [+|-] . digits, then an exponent with blanks allowed around its E.
bool ReadDecimal(TReader& in, TScpiParameter& parameter) {
    std::string number;
    if (in.Peek() == '+' || in.Peek() == '-') {
        if (in.Peek() == '-')
            number += '-';
        ++in.Position;
    }
    std::size_t digits = 0;
    while (IsDigit(in.Peek())) {
        number += in.Peek();
        ++in.Position;
        ++digits;
    }
    if (in.Peek() == '.') {
        number += '.';
        ++in.Position;
        while (IsDigit(in.Peek())) {
            number += in.Peek();
            ++in.Position;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    // An exponent: blanks may stand before the E and after it, but only when an exponent follows.
    std::size_t ahead = 0;
    while (in.BlankAt(ahead))
        ++ahead;
    if (Upper(in.Peek(ahead)) == 'E') {
        std::size_t after = ahead + 1;
        while (in.BlankAt(after))
            ++after;
        std::string exponent = "e";
        if (in.Peek(after) == '+' || in.Peek(after) == '-') {
            exponent += in.Peek(after);
            ++after;
        }
        if (IsDigit(in.Peek(after))) {
            while (IsDigit(in.Peek(after)))
                exponent += in.Peek(after++);
            number += exponent;
            in.Position += after;
        }
    }
    const char* end = number.data() + number.size();
    double value = 0.0;
    const auto [stop, error] = std::from_chars(number.data(), end, value);
    if (error == std::errc::result_out_of_range) {
        // Too large becomes an infinity of its sign, too small a zero: a range check then says
        // which it is.
        const bool tiny = number.find("e-") != std::string::npos;
        const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        value = number.front() == '-' ? -magnitude : magnitude;
    } else if (error != std::errc() || stop != end) {
        return false;
    }
    parameter.Kind = TScpiParameter::TKind::Numeric;
    parameter.Number = value;
    return true;
}

// #H, #Q and #B numbers, which 488.2 allows wherever a number goes.
bool ReadNonDecimal(TReader& in, TScpiParameter& parameter) {
    const char radixLetter = Upper(in.Peek(1));
    const int radix = radixLetter == 'H' ? 16 : radixLetter == 'Q' ? 8 : radixLetter == 'B' ? 2 : 0;
    if (radix == 0)
        return false;
    in.Position += 2;
    const std::size_t start = in.Position;
    while (std::isxdigit(static_cast<unsigned char>(in.Peek())) != 0)
        ++in.Position;
    const std::string_view digits = in.Text.substr(start, in.Position - start);
    unsigned long long value = 0;
    const auto [stop, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, radix);
    if (digits.empty() || stop != digits.data() + digits.size())
        return false;
    parameter.Kind = TScpiParameter::TKind::Numeric;
    parameter.Number = error == std::errc::result_out_of_range
                           ? std::numeric_limits<double>::infinity()
                           : static_cast<double>(value);
    parameter.Text = std::string(in.Text.substr(start - 2, in.Position - start + 2));
    return true;
}

// #<n><length><bytes>, or #0<bytes> to the end of the message.
bool ReadBlock(TReader& in, TScpiParameter& parameter) {
    const std::size_t lengthDigits = static_cast<std::size_t>(in.Peek(1) - '0');
    in.Position += 2;
    if (lengthDigits == 0) {
        parameter.Text = std::string(in.Text.substr(in.Position));
        in.Position = in.Text.size();
    } else {
        std::size_t length = 0;
        for (std::size_t i = 0; i < lengthDigits; ++i) {
            if (!IsDigit(in.Peek()))
                return false;
            length = length * 10 + static_cast<std::size_t>(in.Peek() - '0');
            ++in.Position;
        }
        if (length > in.Text.size() - in.Position)
            return false;
        parameter.Text = std::string(in.Text.substr(in.Position, length));
        in.Position += length;
    }
    parameter.Kind = TScpiParameter::TKind::Block;
    return true;
}

bool ReadString(TReader& in, TScpiParameter& parameter) {
    const char quote = in.Peek();
    ++in.Position;
    std::string text;
    while (!in.AtEnd()) {
        const char c = in.Peek();
        ++in.Position;
        if (c == quote) {
            if (in.Peek() != quote) {
                parameter.Kind = TScpiParameter::TKind::String;
                parameter.Text = std::move(text);
                return true;
            }
            ++in.Position; // a doubled quote stands for one
        }
        text += c;
    }
    return false;
}

// One parameter; a fault is thrown as TFault.
TScpiParameter ReadParameter(TReader& in) {
    TScpiParameter parameter;
    const char c = in.Peek();
    const std::size_t start = in.Position;
    if (c == '"' || c == '\'') {
        if (!ReadString(in, parameter))
            throw TFault{ScpiError::Syntax, "unterminated string"};
        return parameter;
    }
    if (c == '#') {
        const bool ok =
            IsDigit(in.Peek(1)) ? ReadBlock(in, parameter) : ReadNonDecimal(in, parameter);
        if (!ok)
            throw TFault{ScpiError::Syntax, "invalid block or number after #"};
        return parameter;
    }
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
        if (!ReadDecimal(in, parameter))
            throw TFault{ScpiError::Syntax, "invalid number"};
        parameter.Text = std::string(in.Text.substr(start, in.Position - start));
        // Units are not taken: every quantity is in volts or seconds.
        in.SkipBlanks();
        if (IsLetter(in.Peek()))
            throw TFault{ScpiError::InvalidSuffix, in.Mnemonic()};
        return parameter;
    }
    // Expression data: the standard leaves its inside to the command (a channel list's "@..."), so
    // it is taken whole up to its closing parenthesis; none nest in a channel list.
    if (c == '(') {
        const std::size_t close = in.Text.find_first_of("()", start + 1);
        if (close == std::string_view::npos || in.Text[close] != ')')
            throw TFault{ScpiError::InvalidExpression, "unterminated expression"};
        parameter.Kind = TScpiParameter::TKind::Expression;
        parameter.Text = std::string(in.Text.substr(start + 1, close - start - 1));
        in.Position = close + 1;
        return parameter;
    }
    if (IsLetter(c)) {
        parameter.Kind = TScpiParameter::TKind::Character;
        parameter.Text = in.Mnemonic();
        return parameter;
    }
    throw TFault{ScpiError::Syntax, "unexpected character"};
}

TScpiUnit ReadUnit(TReader& in) {
    TScpiUnit unit;
    if (in.Peek() == '*') {
        ++in.Position;
        unit.Common = true;
        const std::string name = in.Mnemonic();
        if (name.empty())
            throw TFault{ScpiError::Syntax, "no header after *"};
        unit.Nodes.push_back(name);
    } else {
        if (in.Peek() == ':') {
            unit.Absolute = true;
            ++in.Position;
        }
        for (;;) {
            const std::string name = in.Mnemonic();
            if (name.empty())
                throw TFault{ScpiError::Syntax, "header expected"};
            unit.Nodes.push_back(name);
            if (unit.Nodes.size() > ScpiMaxHeaderNodes)
                throw TFault{ScpiError::UndefinedHeader, "header too long"};
            if (in.Peek() != ':')
                break;
            ++in.Position;
        }
    }
    if (in.Peek() == '?') {
        unit.Query = true;
        ++in.Position;
    }
    if (!in.AtEnd() && in.Peek() != ';' && !IsBlank(in.Peek()))
        throw TFault{ScpiError::Syntax, "invalid character in header"};
    in.SkipBlanks();
    if (in.AtEnd() || in.Peek() == ';')
        return unit;
    for (;;) {
        unit.Parameters.push_back(ReadParameter(in));
        in.SkipBlanks();
        if (in.AtEnd() || in.Peek() == ';')
            return unit;
        if (in.Peek() != ',')
            throw TFault{ScpiError::Syntax, "',' or ';' expected"};
        ++in.Position;
        in.SkipBlanks();
        if (in.AtEnd() || in.Peek() == ';' || in.Peek() == ',')
            throw TFault{ScpiError::Syntax, "parameter expected after ','"};
    }
}

} // namespace

std::string ScpiErrorText(int code) {
    static const std::map<int, const char*> Texts = {
        {0, "No error"},
        {-100, "Command error"},
        {ScpiError::Syntax, "Syntax error"},
        {ScpiError::DataType, "Data type error"},
        {ScpiError::ParameterNotAllowed, "Parameter not allowed"},
        {ScpiError::MissingParameter, "Missing parameter"},
        {ScpiError::UndefinedHeader, "Undefined header"},
        {ScpiError::InvalidSuffix, "Invalid suffix"},
        {ScpiError::InvalidExpression, "Invalid expression"},
        {-200, "Execution error"},
        {ScpiError::TriggerIgnored, "Trigger ignored"},
        {ScpiError::InitIgnored, "Init ignored"},
        {ScpiError::SettingsConflict, "Settings conflict"},
        {ScpiError::DataOutOfRange, "Data out of range"},
        {ScpiError::TooMuchData, "Too much data"},
        {ScpiError::DataStale, "Data corrupt or stale"},
        {ScpiError::IllegalParameterValue, "Illegal parameter value"},
        {ScpiError::QueueOverflow, "Queue overflow"},
        {ScpiError::InputBufferOverrun, "Input buffer overrun"},
        {ScpiError::QueryInterrupted, "Query INTERRUPTED"},
        {ScpiError::QueryUnterminated, "Query UNTERMINATED"},
    };
    const auto found = Texts.find(code);
    return found != Texts.end() ? found->second : "Device error";
}

TScpiMessage ParseScpiMessage(std::string_view message) {
    TScpiMessage result;
    TReader in(message);
    try {
        in.SkipBlanks();
        if (in.AtEnd())
            return result;
        for (;;) {
            result.Units.push_back(ReadUnit(in));
            if (in.AtEnd())
                break;
            ++in.Position; // the ';'
            in.SkipBlanks();
            // A ';' at the very end is taken as the end of the message.
            if (in.AtEnd())
                break;
        }
    } catch (const TFault& fault) {
        result.Error = fault.Code;
        result.ErrorDetail = fault.Detail;
    }
    return result;
}

std::vector<std::string> ResolveScpiNodes(const TScpiUnit& unit,
                                          const std::vector<std::string>& path) {
    if (unit.Common)
        return unit.Nodes;
    std::vector<std::string> nodes = unit.Absolute ? std::vector<std::string>{} : path;
    nodes.insert(nodes.end(), unit.Nodes.begin(), unit.Nodes.end());
    return nodes;
}

std::vector<std::string> ScpiPathAfter(const std::vector<std::string>& nodes) {
    if (nodes.empty())
        return {};
    return {nodes.begin(), nodes.end() - 1};
}

TScpiPattern ParseScpiPattern(std::string_view pattern) {
    TScpiPattern result;
    if (!pattern.empty() && pattern.back() == '?') {
        result.Query = true;
        pattern.remove_suffix(1);
    }
    if (!pattern.empty() && pattern.front() == '*') {
        result.Common = true;
        const std::string name(pattern.substr(1));
        result.Nodes.push_back({name, name, false});
        return result;
    }
    std::size_t i = 0;
    while (i < pattern.size()) {
        TScpiPattern::TNode node;
        if (pattern[i] == '[') {
            node.Optional = true;
            ++i;
        }
        if (i < pattern.size() && pattern[i] == ':')
            ++i;
        while (i < pattern.size() && IsMnemonicChar(pattern[i])) {
            if (!std::islower(static_cast<unsigned char>(pattern[i])))
                node.Short += pattern[i];
            node.Long += Upper(pattern[i]);
            ++i;
        }
        // "[SENSe:]" as well as "[:DC]".
        if (i + 1 < pattern.size() && pattern[i] == ':' && pattern[i + 1] == ']')
            ++i;
        if (i < pattern.size() && pattern[i] == ']')
            ++i;
        result.Nodes.push_back(std::move(node));
    }
    return result;
}

namespace {

bool SameUpper(const std::string& sent, const std::string& form) {
    if (sent.size() != form.size())
        return false;
    for (std::size_t i = 0; i < sent.size(); ++i)
        if (Upper(sent[i]) != form[i])
            return false;
    return true;
}

bool MatchFrom(const std::vector<TScpiPattern::TNode>& pattern, std::size_t p,
               const std::vector<std::string>& nodes, std::size_t n) {
    if (p == pattern.size())
        return n == nodes.size();
    const TScpiPattern::TNode& node = pattern[p];
    if (n < nodes.size() && (SameUpper(nodes[n], node.Short) || SameUpper(nodes[n], node.Long)) &&
        MatchFrom(pattern, p + 1, nodes, n + 1))
        return true;
    return node.Optional && MatchFrom(pattern, p + 1, nodes, n);
}

} // namespace

bool MatchesScpiPattern(const TScpiPattern& pattern, const std::vector<std::string>& nodes) {
    return MatchFrom(pattern.Nodes, 0, nodes, 0);
}
