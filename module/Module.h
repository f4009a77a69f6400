#pragma once

// The KORVAN-12's registers, control byte, ranges and value formats: constants and pure functions,
// no state and no port access.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

// The output voltage is formed and formatted at the x87 extended precision: a few output texts at
// the 4 V and 0.4 V ranges round differently at double precision.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the 80-bit extended format with a 64-bit significand");

// Register map, relative to the module address; every register number wraps modulo 256.
constexpr std::uint8_t DataRegister0(std::uint8_t address) {
    return address;
}
constexpr std::uint8_t DataRegister1(std::uint8_t address) {
    return static_cast<std::uint8_t>(address + 1);
}
constexpr std::uint8_t ControlRegister(std::uint8_t address) {
    return static_cast<std::uint8_t>(address + 2);
}

// The module address a program uses when none is stored or given.
constexpr std::uint8_t DefaultModuleAddress = 144;

// What a present module reads at its control register.
constexpr std::uint8_t ModuleIdByte = 244;

// Range codes, as they sit in the control byte's range fields.
enum TRange : std::uint8_t { Range10V = 0, Range4V = 1, Range1V = 2, Range400mV = 3 };
// Input codes, bit 0 of the control byte.
enum TInput : std::uint8_t { InputA = 0, InputB = 1 };

// Volts per count by range code. The decimal values are the module's calibration, not 20/4096
// and its kin: 0.00488 rather than 0.0048828125.
constexpr double RangeScale[4] = {0.00488, 0.001953, 0.000488, 0.0001953};

// Each range by its name in volts, as the window's range buttons and the command line give it.
constexpr const char* RangeVoltsText[4] = {"10", "4", "1", "0.4"};
// The same as numbers: the full scale of each range, in volts either side of 0 V.
constexpr double RangeVolts[4] = {10.0, 4.0, 1.0, 0.4};

// Counts are twelve bits: the output's 0..4095, the input's magnitude either side of 0 V.
constexpr std::uint16_t CountMax = 4095;
// The output count of 0 V, the one the module is reset to.
constexpr std::uint16_t ZeroVoltsCount = 2048;

// The input has twice the output's resolution over the same span: one input count is half a count
// of the range's scale, and the input reaches CountMax of them either side of 0 V.
constexpr double InputCountVolts(std::uint8_t range) {
    return RangeScale[range & 0x03] / 2.0;
}
constexpr double InputLimitVolts(std::uint8_t range) {
    return CountMax * InputCountVolts(range);
}

// Input high byte (read from DataRegister1).
constexpr std::uint8_t InputCountHighMask = 0x0F;
constexpr std::uint8_t InputOverrangeBit = 0x20;
constexpr std::uint8_t InputPositiveBit = 0x40;

struct TInputReading {
    std::uint8_t IdByte;
    std::uint16_t Count; // 0..4095
    bool Positive;
    bool Overrange;
    double Volts;
};

struct TOutputBytes {
    std::uint8_t High; // 0..15, for DataRegister0
    std::uint8_t Low;  // for DataRegister1
};

struct TParseResult {
    std::int32_t Value;
    std::int32_t Position; // 0: the text is a valid number; else the 1-based position of the fault
};

TInputReading DecodeInput(std::uint8_t id, std::uint8_t high, std::uint8_t low, double scale);

constexpr TOutputBytes OutputBytes(std::uint16_t count) {
    return {static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count & 0xFF)};
}

// (2048 - count) x scale, kept at extended precision: it is formatted without first being rounded
// to a double.
long double OutputVolts(std::uint16_t count, double scale);

// The output count whose voltage at this scale lies nearest to volts; none when that count would be
// outside 0..4095 (or volts is not a number). A voltage half way between two counts takes the
// count farther from 2048.
std::optional<std::uint16_t> NearestOutputCount(double volts, double scale);

// Control byte updates: each keeps the other fields, clears bits 5..7 and sets its own field.
constexpr std::uint8_t ControlWithDacRange(std::uint8_t control, std::uint8_t range) {
    return static_cast<std::uint8_t>((control & 0x07) | ((range & 0x03) << 3));
}
constexpr std::uint8_t ControlWithAdcRange(std::uint8_t control, std::uint8_t range) {
    return static_cast<std::uint8_t>((control & 0x19) | ((range & 0x03) << 1));
}
constexpr std::uint8_t ControlWithInput(std::uint8_t control, std::uint8_t input) {
    return static_cast<std::uint8_t>((control & 0x1E) | (input & 0x01));
}
constexpr std::uint8_t DacRangeOf(std::uint8_t control) {
    return (control >> 3) & 0x03;
}
constexpr std::uint8_t AdcRangeOf(std::uint8_t control) {
    return (control >> 1) & 0x03;
}
constexpr std::uint8_t InputOf(std::uint8_t control) {
    return control & 0x01;
}

// A whole text as one 32-bit integer: optional leading blanks, then a decimal number with an
// optional sign, or a hexadecimal one after "$", "x", "X", "0x" or "0X". An invalid text still has
// a defined value (the magnitude read before the fault), which the output field relies on.
TParseResult ParseInteger(const std::string& text);

// The output count an output text stands for: the number read up to any fault (the operator half
// way through typing still moves the output, and an empty text is 0), its low 16 bits, at most
// CountMax.
std::uint16_t OutputCountOfText(const std::string& text);

// Plain decimal: no blanks, no "+", no separators.
std::string FormatInteger(std::int32_t value);

// Decimal with a fixed number of decimals and "." whatever the locale, for messages and files.
std::string FixedText(double value, int decimals);

// "10 V", "4 V", "1 V", "0.4 V": a range as messages name it.
std::string RangeCaption(std::uint8_t range);

// Fixed point with four decimals and "." whatever the locale. Rounds in two stages, first to 17
// decimals, then to 4 with a fifth decimal of 5 or more rounding up, so that a value a hair below a
// decimal tie rounds as the tie. A negative value, negative zero included, keeps its "-".
// Meant for magnitudes below 10.
std::string FormatVolts(long double value);
