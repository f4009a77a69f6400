#include "ModuleBus.h"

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
    const TPortAddresses port = Addresses;
    TVicPort& driver = *Driver;
    driver.WritePort(port.Data, reg);
    driver.WritePort(port.Control, ControlLines::SelectHigh);
    driver.WritePort(port.Control, ControlLines::Rest);
    driver.WritePort(port.Data, value);
    driver.WritePort(port.Control, ControlLines::InitLow);
    driver.WritePort(port.Control, ControlLines::Rest);
}

std::uint8_t TModuleBus::ReadPort(std::uint8_t reg) {
    if (!Driver)
        return 0xFF; // what floating data lines read
    const TPortAddresses port = Addresses;
    TVicPort& driver = *Driver;
    driver.WritePort(port.Data, reg);
    driver.WritePort(port.Control, ControlLines::SelectHigh);
    driver.WritePort(port.Control, ControlLines::Rest);
    driver.WritePort(port.Control, ControlLines::ReadPrepare);
    driver.WritePort(port.Control, ControlLines::ReadStrobe);
    const std::uint8_t value = driver.ReadPort(port.Data);
    driver.WritePort(port.Control, ControlLines::Rest);
    return value;
}
