#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// The two printer ports and every fact about them that more than one room needs: their names,
// their legacy I/O addresses, the bits of their control register and the kernel's name for a port.
// The bus, both backends, the diagnosis and the kernel model take them from here; a change to the
// mapping is a change to this file.
namespace platform {

enum class Lpt { Lpt1, Lpt2 };

constexpr std::array<Lpt, 2> BothLpts{Lpt::Lpt1, Lpt::Lpt2};

// 0 for LPT1, 1 for LPT2: the index into anything kept per port.
constexpr std::size_t IndexOf(Lpt lpt) {
    return lpt == Lpt::Lpt1 ? 0 : 1;
}

constexpr Lpt OtherLpt(Lpt lpt) {
    return lpt == Lpt::Lpt1 ? Lpt::Lpt2 : Lpt::Lpt1;
}

// "LPT1" or "LPT2": the names the settings file, the window and the commands use.
constexpr const char* NameOf(Lpt lpt) {
    return lpt == Lpt::Lpt1 ? "LPT1" : "LPT2";
}

// Only the exact text "LPT2" selects the second port; any other text, the empty one included,
// selects the first (as the stored setting is read).
constexpr Lpt LptNamed(std::string_view name) {
    return name == NameOf(Lpt::Lpt2) ? Lpt::Lpt2 : Lpt::Lpt1;
}
// The port named exactly name, if any: how an option or a command that names a port is checked.
constexpr std::optional<Lpt> LptCalled(std::string_view name) {
    for (const Lpt lpt : BothLpts)
        if (name == NameOf(lpt))
            return lpt;
    return std::nullopt;
}

// The legacy I/O addresses: data, status (+1) and control (+2). No other address is ever read or
// written.
struct LptAddresses {
    std::uint16_t Data;
    std::uint16_t Control;
};
constexpr std::array<LptAddresses, 2> PortAddresses{LptAddresses{0x378, 0x37A},
                                                    LptAddresses{0x278, 0x27A}};
constexpr LptAddresses AddressesOf(Lpt lpt) {
    return PortAddresses[IndexOf(lpt)];
}
constexpr std::uint16_t DataAddressOf(Lpt lpt) {
    return AddressesOf(lpt).Data;
}
constexpr std::uint16_t ControlAddressOf(Lpt lpt) {
    return AddressesOf(lpt).Control;
}
// Data, status and control: the span raw port I/O is granted, exactly these and no more.
constexpr unsigned long RawSpan = 3;

// The port whose data, status or control register is at address, if any.
constexpr std::optional<Lpt> LptAt(std::uint16_t address) {
    for (const Lpt lpt : BothLpts)
        if (address >= DataAddressOf(lpt) && address < DataAddressOf(lpt) + RawSpan)
            return lpt;
    return std::nullopt;
}
// The port whose data register is at address, if any.
constexpr std::optional<Lpt> LptWithDataAt(unsigned long address) {
    for (const Lpt lpt : BothLpts)
        if (address == DataAddressOf(lpt))
            return lpt;
    return std::nullopt;
}

static_assert(ControlAddressOf(Lpt::Lpt1) == DataAddressOf(Lpt::Lpt1) + RawSpan - 1 &&
                  ControlAddressOf(Lpt::Lpt2) == DataAddressOf(Lpt::Lpt2) + RawSpan - 1,
              "the control register is the last of the three");

// The control register. Bits 0 to 3 (strobe, auto line feed, initialise, select-in) drive
// connector lines, strobe, auto line feed and select-in inverted there; bit 4 enables the
// interrupt; bit 5 turns the data lines around (1: inputs).
namespace ControlBits {
constexpr std::uint8_t AutoFeedLow = 0x02;
constexpr std::uint8_t InitHigh = 0x04;
constexpr std::uint8_t SelectInLow = 0x08;
constexpr std::uint8_t Lines = 0x0F;
constexpr std::uint8_t Interrupt = 0x10;
constexpr std::uint8_t DataInput = 0x20;
// Select-in and initialise high at the connector, the data lines outputs: the lines at rest.
constexpr std::uint8_t Rest = InitHigh | SelectInLow;
} // namespace ControlBits

// The kernel's name of its port N: "parport" + N, the folder in its proc tree and the device node.
inline constexpr std::string_view KernelPortPrefix = "parport";
inline std::string KernelPortName(unsigned number) {
    return std::string(KernelPortPrefix) + std::to_string(number);
}
// The number that follows prefix in text, written in base: ("parport12", "parport") gives 12.
// Nothing when text is the prefix alone, anything else follows, or the number does not fit.
inline std::optional<unsigned> NumberAfter(std::string_view text, std::string_view prefix,
                                           int base = 10) {
    if (text.size() <= prefix.size() || !text.starts_with(prefix))
        return std::nullopt;
    unsigned number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data() + prefix.size(), end, number, base);
    if (error != std::errc{} || stop != end)
        return std::nullopt;
    return number;
}
// "parport12" gives 12; "default" and anything else gives nothing.
inline std::optional<unsigned> KernelPortNumber(std::string_view name) {
    return NumberAfter(name, KernelPortPrefix);
}

// An address or a byte as the messages write it: "0x378", "0xFF".
std::string HexText(unsigned long value);

} // namespace platform
