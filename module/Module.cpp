#include "Module.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>

TInputReading DecodeInput(std::uint8_t id, std::uint8_t high, std::uint8_t low, double scale) {
    TInputReading reading{};
    reading.IdByte = id;
    reading.Count = static_cast<std::uint16_t>(((high & InputCountHighMask) << 8) | low);
    reading.Positive = (high & InputPositiveBit) != 0;
    reading.Overrange = (high & InputOverrangeBit) != 0;
    // A negation, not 0 - x: a zero count with the sign bit clear is negative zero and shows "-".
    const double magnitude = static_cast<double>(reading.Count) * scale / 2.0;
    reading.Volts = reading.Positive ? magnitude : -magnitude;
    return reading;
}

long double OutputVolts(std::uint16_t count, double scale) {
    const int steps = ZeroVoltsCount - static_cast<int>(count);
    return static_cast<long double>(steps) * static_cast<long double>(scale);
}

std::optional<std::uint16_t> NearestOutputCount(double volts, double scale) {
    const double steps = std::round(volts / scale);
    // Written so that not-a-number fails both tests.
    if (!(steps <= ZeroVoltsCount && steps >= ZeroVoltsCount - CountMax))
        return std::nullopt;
    return static_cast<std::uint16_t>(ZeroVoltsCount - static_cast<int>(steps));
}

namespace {

int DigitValue(char c, bool hex) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::int32_t ToInt32(std::uint32_t bits) {
    return static_cast<std::int32_t>(bits);
}

std::int32_t PositionOf(std::size_t index) {
    return static_cast<std::int32_t>(index + 1);
}

} // namespace

TParseResult ParseInteger(const std::string& text) {
    const std::size_t length = text.size();
    const std::int32_t pastEnd = PositionOf(length);
    std::size_t i = 0;
    while (i < length && text[i] == ' ')
        ++i;
    if (i == length)
        return {0, pastEnd}; // empty, or blanks only

    bool negative = false;
    bool hex = false;
    if (text[i] == '-' || text[i] == '+') {
        negative = text[i] == '-';
        ++i;
    } else if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
        hex = true;
        ++i;
    } else if (text[i] == '0' && i + 1 < length && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == length)
        return {0, hex ? pastEnd + 1 : pastEnd}; // a sign or prefix with nothing behind it

    // Beyond these a further digit could overflow 32 bits, so it is refused where it stands.
    const std::uint32_t limit = hex ? 268435455u : 214748364u;
    const std::uint32_t base = hex ? 16u : 10u;
    std::uint32_t magnitude = 0;
    for (; i < length; ++i) {
        const int digit = DigitValue(text[i], hex);
        if (digit < 0 || magnitude > limit)
            return {ToInt32(magnitude), PositionOf(i)};
        magnitude = magnitude * base + static_cast<std::uint32_t>(digit);
    }

    if (hex)
        return {ToInt32(magnitude), 0}; // read as two's complement: $FFFFFFFF is -1
    const std::uint32_t signedValue = negative ? 0u - magnitude : magnitude;
    const bool inRange = magnitude <= (negative ? 2147483648u : 2147483647u);
    return {ToInt32(signedValue), inRange ? 0 : pastEnd};
}

std::uint16_t OutputCountOfText(const std::string& text) {
    const auto value = static_cast<std::uint32_t>(ParseInteger(text).Value);
    const auto count = static_cast<std::uint16_t>(value & 0xFFFF);
    return count > CountMax ? CountMax : count;
}

std::string FormatInteger(std::int32_t value) {
    // The magnitude as unsigned, so that -2147483648 needs no special case.
    std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    char digits[12];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::string text;
    text.reserve(n + 1);
    if (value < 0)
        text.push_back('-');
    while (n > 0)
        text.push_back(digits[--n]);
    return text;
}

std::string FormatVolts(long double value) {
    // The module never produces 10 V or more, nor a non-number; those take plain printf rounding
    // rather than overflowing the 18-digit integer below.
    if (!(std::fabs(value) < 10.0L)) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.4Lf", value);
        return buffer;
    }
    // Stage one: the magnitude to 17 decimals, ties to even (the default rounding mode). This lifts
    // a value that lies a hair below a decimal tie, such as 1.46475 as a double, onto the tie.
    const long double scaled = std::fabs(value) * 1e17L;
    const auto m = static_cast<std::uint64_t>(std::nearbyint(scaled));
    // Stage two: to 4 decimals, the fifth decimal alone deciding.
    std::uint64_t r = m / 10000000000000ULL;
    if ((m / 1000000000000ULL) % 10 >= 5)
        ++r;

    std::string text;
    if (std::signbit(value))
        text.push_back('-');
    text += std::to_string(r / 10000);
    text.push_back('.');
    const auto fraction = static_cast<unsigned>(r % 10000);
    for (unsigned divisor = 1000; divisor != 0; divisor /= 10)
        text.push_back(static_cast<char>('0' + fraction / divisor % 10));
    return text;
}

std::string FixedText(double value, int decimals) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    return {buffer.data(), result.ptr};
}

std::string RangeCaption(std::uint8_t range) {
    return std::string(RangeVoltsText[range & 0x03]) + " V";
}
