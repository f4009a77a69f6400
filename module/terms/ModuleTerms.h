#pragma once

// The KORVAN-12 in the words every program uses: its ranges and inputs, a reading of its input,
// the limits of its counts and ranges, and the texts of its numbers. No register, no control byte
// and no bus: those stay below the tester (Module.h, ModuleBus.h), which passes these terms on as
// its vocabulary.

#include <cstdint>
#include <limits>
#include <string>

// The output voltage is formed and formatted at the x87 extended precision: a few output texts at
// the 4 V and 0.4 V ranges round differently at double precision.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the 80-bit extended format with a 64-bit significand");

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

struct TInputReading {
    std::uint8_t IdByte;
    std::uint16_t Count; // 0..4095
    bool Positive;
    bool Overrange;
    double Volts;

    // Whether a module answered the reading: its identification byte is the module's. The rest
    // of a reading without one is whatever the lines gave.
    bool FromModule() const { return IdByte == ModuleIdByte; }
};

struct TParseResult {
    std::int32_t Value;
    std::int32_t Position; // 0: the text is a valid number; else the 1-based position of the fault
};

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
