// The parameter and response forms of SCPI: numbers and their named limits, character choices,
// NR1 and NR3.
#include "ScpiValues.h"

#include <array>
#include <charconv>
#include <cmath>

namespace Scpi {

// Whether character data is a choice, in its short or long form (a pattern node such as "ASCii").
bool IsChoice(const TScpiParameter& parameter, const char* choice) {
    if (parameter.Kind != TScpiParameter::TKind::Character)
        return false;
    return MatchesScpiPattern(ParseScpiPattern(choice), {parameter.Text});
}

// The value MINimum, MAXimum or DEFault stands for, when the parameter is one of them.
std::optional<double> NamedLimit(const TScpiParameter& parameter, double minimum, double maximum,
                                 double byDefault) {
    if (IsChoice(parameter, "MINimum"))
        return minimum;
    if (IsChoice(parameter, "MAXimum"))
        return maximum;
    if (IsChoice(parameter, "DEFault"))
        return byDefault;
    return std::nullopt;
}

// A numeric parameter, or MINimum, MAXimum or DEFault; anything else is an error, queued.
std::optional<double> Numeric(const TCall& call, std::size_t index, double minimum, double maximum,
                              double byDefault) {
    const TScpiParameter& parameter = call.Parameters()[index];
    if (parameter.Kind == TScpiParameter::TKind::Numeric)
        return parameter.Number;
    if (const auto named = NamedLimit(parameter, minimum, maximum, byDefault))
        return named;
    if (parameter.Kind == TScpiParameter::TKind::Character)
        call.Error(ScpiError::IllegalParameterValue, parameter.Text);
    else
        call.Error(ScpiError::DataType, "a number, MIN, MAX or DEF expected");
    return std::nullopt;
}

// A whole number in [minimum, maximum]; NR2 and NR3 round to the nearest, as 488.2 asks.
std::optional<long> Whole(const TCall& call, std::size_t index, long minimum, long maximum,
                          long byDefault) {
    const auto value = Numeric(call, index, static_cast<double>(minimum),
                               static_cast<double>(maximum), static_cast<double>(byDefault));
    if (!value)
        return std::nullopt;
    const double rounded = std::round(*value);
    if (!(rounded >= static_cast<double>(minimum) && rounded <= static_cast<double>(maximum))) {
        call.Error(ScpiError::DataOutOfRange,
                   Nr1(minimum) + " to " + Nr1(maximum) + ", not " + call.Parameters()[index].Text);
        return std::nullopt;
    }
    return static_cast<long>(rounded);
}

std::optional<bool> OnOff(const TCall& call, std::size_t index) {
    const TScpiParameter& parameter = call.Parameters()[index];
    const bool numeric = parameter.Kind == TScpiParameter::TKind::Numeric;
    if (IsChoice(parameter, "ON") || (numeric && parameter.Number == 1.0))
        return true;
    if (IsChoice(parameter, "OFF") || (numeric && parameter.Number == 0.0))
        return false;
    call.Error(ScpiError::IllegalParameterValue, "ON or OFF");
    return std::nullopt;
}

// A query of a numeric setting may ask for its MINimum, MAXimum or DEFault instead of the setting.
std::optional<double> LimitAsked(TCall& call, double minimum, double maximum, double byDefault) {
    if (!call.Has(0))
        return std::nullopt;
    if (const auto named = NamedLimit(call.Parameters()[0], minimum, maximum, byDefault))
        return named;
    call.Error(ScpiError::IllegalParameterValue, "MIN, MAX or DEF");
    return std::nullopt;
}

} // namespace Scpi
