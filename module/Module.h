#pragma once

// The KORVAN-12's registers, control byte and the coding of its values: constants and pure
// functions, no state and no port access. Only the tester and the tests of the rooms below it see
// them; the words every program shares are ModuleTerms.h.

#include "ModuleTerms.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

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

// Input high byte (read from DataRegister1).
constexpr std::uint8_t InputCountHighMask = 0x0F;
constexpr std::uint8_t InputOverrangeBit = 0x20;
constexpr std::uint8_t InputPositiveBit = 0x40;

struct TOutputBytes {
    std::uint8_t High; // 0..15, for DataRegister0
    std::uint8_t Low;  // for DataRegister1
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
