#include "ModuleBus.h"

TPortAddresses PortAddressesFor(const std::string& portName) {
    return portName == "LPT2" ? Lpt2Addresses : Lpt1Addresses;
}

bool TModuleBus::Open() {
    if (!Driver)
        Driver = std::make_unique<TVicPort>(Backend);
    return Driver->OpenDriver();
}

void TModuleBus::Close() {
    if (!Driver)
        return;
    Driver->CloseDriver();
    Driver.reset();
}

void TModuleBus::SetPort(std::uint8_t reg, std::uint8_t value) {
    // No caller accesses the bus without a driver; should one, nothing reaches the port.
    if (!Driver)
        return;
    const TPortAddresses port = PortAddressesFor(Name);
    Driver->WritePort(port.Data, reg);
    Driver->WritePort(port.Control, ControlLines::SelectHigh);
    Driver->WritePort(port.Control, ControlLines::Rest);
    Driver->WritePort(port.Data, value);
    Driver->WritePort(port.Control, ControlLines::InitLow);
    Driver->WritePort(port.Control, ControlLines::Rest);
}

std::uint8_t TModuleBus::ReadPort(std::uint8_t reg) {
    if (!Driver)
        return 0xFF; // what floating data lines read
    const TPortAddresses port = PortAddressesFor(Name);
    Driver->WritePort(port.Data, reg);
    Driver->WritePort(port.Control, ControlLines::SelectHigh);
    Driver->WritePort(port.Control, ControlLines::Rest);
    Driver->WritePort(port.Control, ControlLines::ReadPrepare);
    Driver->WritePort(port.Control, ControlLines::ReadStrobe);
    const std::uint8_t value = Driver->ReadPort(port.Data);
    Driver->WritePort(port.Control, ControlLines::Rest);
    return value;
}
