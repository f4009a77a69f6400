#pragma once

#include "Lpt.h"
#include "PortBackend.h"
#include "TVicPort.h"

#include <cstdint>
#include <memory>
#include <string>

// Values written to the printer port's control register. Strobe (bit 0), auto line feed (bit 1)
// and select-in (bit 3) are inverted at the connector; bit 5 turns the data lines to inputs.
namespace ControlLines {
constexpr std::uint8_t SelectHigh = 0x04; // select-in high: the module takes the register number
constexpr std::uint8_t Rest = platform::ControlBits::Rest; // every access ends here
constexpr std::uint8_t InitLow = 0x08;     // initialise low: the module takes the value
constexpr std::uint8_t ReadPrepare = 0x2E; // data lines to input, auto line feed low
constexpr std::uint8_t ReadStrobe = 0x2A;  // initialise low as well: the module drives the lines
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
