#pragma once

// The parameter and response forms of SCPI that every command shares: a number or the MINimum,
// MAXimum or DEFault it names, a whole number in its limits, a character choice in its short or
// long form; NR1 and NR3 responses, and the bytes of a binary block. A parameter that does not fit
// queues its error on the call's session.

#include "ScpiCall.h"
#include "ScpiWire.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

namespace Scpi {

// The wire's overflow value and "not a number", its NR1 and NR3: the ones its client reads.
using ScpiWire::NotANumberValue;
using ScpiWire::Nr1;
using ScpiWire::Nr3;
using ScpiWire::OverflowValue;

// Whether character data is a choice, in its short or long form (a pattern node such as "ASCii").
bool IsChoice(const TScpiParameter& parameter, const char* choice);
// The value MINimum, MAXimum or DEFault stands for, when the parameter is one of them.
std::optional<double> NamedLimit(const TScpiParameter& parameter, double minimum, double maximum,
                                 double byDefault);
// A numeric parameter, or MINimum, MAXimum or DEFault; anything else is an error, queued.
std::optional<double> Numeric(const TCall& call, std::size_t index, double minimum, double maximum,
                              double byDefault);
// A whole number in [minimum, maximum]; NR2 and NR3 round to the nearest, as 488.2 asks.
std::optional<long> Whole(const TCall& call, std::size_t index, long minimum, long maximum,
                          long byDefault);
// ON, OFF, 1 or 0; anything else is an error, queued.
std::optional<bool> OnOff(const TCall& call, std::size_t index);
// A query of a numeric setting may ask for its MINimum, MAXimum or DEFault instead of the setting.
std::optional<double> LimitAsked(TCall& call, double minimum, double maximum, double byDefault);

// One value of a binary block, in the byte order asked for.
template <typename T> void AppendValue(std::string& bytes, T value, bool swapped) {
    std::array<char, sizeof(T)> raw{};
    std::memcpy(raw.data(), &value, sizeof(T));
    // NORMal is the most significant byte first; this PC is little-endian.
    static_assert(std::endian::native == std::endian::little);
    if (!swapped)
        std::reverse(raw.begin(), raw.end());
    bytes.append(raw.data(), raw.size());
}

} // namespace Scpi
