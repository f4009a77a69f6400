#pragma once

#include "Lpt.h"
#include "PortBackend.h"
#include "TVicPort.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Values written to the printer port's control register, each made of the port's control bits
// (port/Lpt.h): select-in and auto line feed are inverted at the connector, so a line is high with
// its bit clear; bit 5 turns the data lines to inputs.
namespace ControlLines {
namespace Bits = platform::ControlBits;
// Select-in high (initialise stays high): the module takes the register number.
constexpr std::uint8_t SelectHigh = Bits::InitHigh;
constexpr std::uint8_t Rest = Bits::Rest; // every access ends here
// Initialise low (select-in stays low): the module takes the value.
constexpr std::uint8_t InitLow = Bits::SelectInLow;
// Data lines to input, auto line feed low.
constexpr std::uint8_t ReadPrepare = Bits::DataInput | Bits::Rest | Bits::AutoFeedLow;
// Initialise low as well: the module drives the lines.
constexpr std::uint8_t ReadStrobe = Bits::DataInput | Bits::SelectInLow | Bits::AutoFeedLow;
static_assert(SelectHigh == 0x04 && InitLow == 0x08 && ReadPrepare == 0x2E && ReadStrobe == 0x2A,
              "the bus's control values are fixed by the module's decoder");
} // namespace ControlLines

// One module register access at a time over a printer port: a write is six byte writes, a read six
// byte writes and one byte read, back to back. It knows nothing of what the registers mean and
// reports no errors; a read gives whatever the port gives.
class TModuleBus {
public:
    explicit TModuleBus(platform::PortBackend& backend) : Backend(backend) {}

    TModuleBus(const TModuleBus&) = delete;
    TModuleBus& operator=(const TModuleBus&) = delete;

    // Creates the driver object and opens it; returns whether it is open. A failed open still
    // leaves the driver held, and every later access is made in full.
    bool Open();
    // Closes the driver and releases it (which closes it once more).
    void Close();
    // For a program that uses one port and leaves the other to other programs: creates the driver
    // object as Open() does, without opening it, and has the backend open that port alone
    // (PortBackend::OpenOnly: claimed when it is not open, checked when it is); returns whether
    // transfers reach it. Close() gives back whatever it opened.
    bool OpenOnly(platform::Lpt port);
    // Gives that one port back (PortBackend::CloseOnly); the other stays as it is.
    void CloseOnly(platform::Lpt port);
    // How the backend left the port (PortBackend::Opening): why it is not open, where it says.
    std::optional<platform::PortOpening> Opening(platform::Lpt port) const {
        return Backend.Opening(port);
    }

    // Defined below, in the header, so that the callers inline them: the out-of-line call was
    // most of what an access cost beyond its transfers; each takes the driver's transfers once
    // (bench/README.md).
    void SetPort(std::uint8_t reg, std::uint8_t value);
    std::uint8_t ReadPort(std::uint8_t reg);

    const std::string& PortName() const { return Name; }
    // Takes effect at the next access; makes no transfer. Only the exact text "LPT2" selects the
    // second port; any other text, the empty one included, selects the first.
    void SetPortName(std::string name) {
        Name = std::move(name);
        Addresses = platform::AddressesOf(platform::LptNamed(Name));
    }
    // The port the name selects.
    platform::Lpt Port() const { return platform::LptNamed(Name); }

    bool HoldsDriver() const { return Driver != nullptr; }

private:
    platform::PortBackend& Backend;
    std::unique_ptr<TVicPort> Driver;
    std::string Name;
    // Derived from Name whenever it is set, so that an access does not compare texts.
    platform::LptAddresses Addresses = platform::AddressesOf(platform::LptNamed(Name));
};

inline void TModuleBus::SetPort(std::uint8_t reg, std::uint8_t value) {
    // No caller accesses the bus without a driver; should one, nothing reaches the port.
    if (!Driver)
        return;
    const platform::LptAddresses port = Addresses;
    TVicPort::TTransfers transfers = Driver->Transfers();
    transfers.WritePort(port.Data, reg);
    transfers.WritePort(port.Control, ControlLines::SelectHigh);
    transfers.WritePort(port.Control, ControlLines::Rest);
    transfers.WritePort(port.Data, value);
    transfers.WritePort(port.Control, ControlLines::InitLow);
    transfers.WritePort(port.Control, ControlLines::Rest);
}

inline std::uint8_t TModuleBus::ReadPort(std::uint8_t reg) {
    if (!Driver)
        return 0xFF; // what floating data lines read
    const platform::LptAddresses port = Addresses;
    TVicPort::TTransfers transfers = Driver->Transfers();
    transfers.WritePort(port.Data, reg);
    transfers.WritePort(port.Control, ControlLines::SelectHigh);
    transfers.WritePort(port.Control, ControlLines::Rest);
    transfers.WritePort(port.Control, ControlLines::ReadPrepare);
    transfers.WritePort(port.Control, ControlLines::ReadStrobe);
    const std::uint8_t value = transfers.ReadPort(port.Data);
    transfers.WritePort(port.Control, ControlLines::Rest);
    return value;
}
